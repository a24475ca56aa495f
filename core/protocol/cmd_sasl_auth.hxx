#pragma once

#include "core/io/mcbp_message.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/request_body_base.hxx"
#include "core/protocol/response_info.hxx"
#include "core/protocol/status.hxx"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core::protocol {
// SASL_AUTH: the key is the mechanism name, the value the client's first message.
class sasl_auth_request_body : public request_body_base
{
public:
  static constexpr client_opcode opcode{ client_opcode::sasl_auth };

  void mechanism(std::string_view name);

  void sasl_data(std::string_view data);
};

class sasl_auth_response_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::sasl_auth };

  // The server's challenge (status auth_continue) or final message (success).
  bool parse(key_value_status_code status,
             const io::header_buffer& header,
             std::uint8_t framing_extras_size,
             std::uint16_t key_size,
             std::uint8_t extras_size,
             const std::vector<std::byte>& body,
             const response_info& info);

  [[nodiscard]] const std::string& value() const noexcept { return value_; }

private:
  std::string value_{};
};
} // namespace tarnwick::core::protocol
