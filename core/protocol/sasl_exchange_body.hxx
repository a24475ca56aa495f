#pragma once

#include "core/io/mcbp_message.hxx"
#include "core/protocol/byte_text.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/request_body_base.hxx"
#include "core/protocol/response_frame.hxx"
#include "core/protocol/status.hxx"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core::protocol {
// The request of one round of a SASL exchange: the key is the mechanism name, the value the
// client's message.
template<client_opcode Opcode>
class sasl_exchange_request_body : public request_body_base
{
public:
  static constexpr client_opcode opcode{ Opcode };

  void mechanism(std::string_view name) { assign_text(key_, name); }

  void sasl_data(std::string_view data) { assign_text(value_, data); }
};

// The reply to one round of a SASL exchange: the server's message. Status success always carries
// it; auth_continue only where `ContinueAccepted`.
template<client_opcode Opcode, bool ContinueAccepted>
class sasl_exchange_response_body
{
public:
  static constexpr client_opcode opcode{ Opcode };

  bool parse(const response_frame& frame)
  {
    if (frame.status != key_value_status_code::success &&
        !(ContinueAccepted && frame.status == key_value_status_code::auth_continue)) {
      return false;
    }
    value_ = text_from_bytes(frame.value.data(), frame.value.size());
    return true;
  }

  [[nodiscard]] const std::string& value() const noexcept { return value_; }

private:
  std::string value_{};
};
} // namespace tarnwick::core::protocol
