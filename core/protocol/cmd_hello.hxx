#pragma once

#include "core/io/mcbp_message.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/hello_feature.hxx"
#include "core/protocol/request_body_base.hxx"
#include "core/protocol/response_frame.hxx"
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

  // The value is built from the feature list here, so it always matches it.
  [[nodiscard]] request_body_parts prepare();

private:
  std::vector<hello_feature> features_{};
};

class hello_response_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::hello };

  // The granted features in the server's order; ids without a name are skipped.
  bool parse(const response_frame& frame);

  [[nodiscard]] const std::vector<hello_feature>& supported_features() const noexcept { return supported_features_; }

private:
  std::vector<hello_feature> supported_features_{};
};
} // namespace tarnwick::core::protocol
