#pragma once

#include "core/io/mcbp_message.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/hello_feature.hxx"
#include "core/protocol/request_body_base.hxx"
#include "core/protocol/response_info.hxx"
#include "core/protocol/status.hxx"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnwick::core::protocol {
// HELLO: the key is the user agent, the value two bytes per requested feature (0x00, id).
class hello_request_body : public request_body_base
{
public:
  static constexpr client_opcode opcode{ client_opcode::hello };

  void user_agent(std::string_view agent);

  void features(std::vector<hello_feature> features);

  [[nodiscard]] const std::vector<hello_feature>& features() const noexcept { return features_; }

  // Built from the feature list the first time it is asked for.
  [[nodiscard]] const std::vector<std::byte>& value();

  [[nodiscard]] std::size_t size();

private:
  void fill_body();

  std::vector<hello_feature> features_{};
};

class hello_response_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::hello };

  // The granted features in the server's order; ids without a name are skipped.
  bool parse(key_value_status_code status,
             const io::header_buffer& header,
             std::uint8_t framing_extras_size,
             std::uint16_t key_size,
             std::uint8_t extras_size,
             const io::frame_body& body,
             const response_info& info);

  [[nodiscard]] const std::vector<hello_feature>& supported_features() const noexcept { return supported_features_; }

private:
  std::vector<hello_feature> supported_features_{};
};
} // namespace tarnwick::core::protocol
