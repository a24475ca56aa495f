/*
 * Fills the SASL request's key and value from text and takes the server's message out of the reply
 * body.
 */
#include "core/protocol/cmd_sasl_auth.hxx"

#include "core/protocol/byte_text.hxx"
#include "core/protocol/response_body_view.hxx"

namespace tarnwick::core::protocol {
void
sasl_auth_request_body::mechanism(std::string_view name)
{
  assign_text(key_, name);
}

void
sasl_auth_request_body::sasl_data(std::string_view data)
{
  assign_text(value_, data);
}

bool
sasl_auth_response_body::parse(key_value_status_code status,
                               const io::header_buffer& /* header */,
                               std::uint8_t framing_extras_size,
                               std::uint16_t key_size,
                               std::uint8_t extras_size,
                               const std::vector<std::byte>& body,
                               const response_info& /* info */)
{
  // A challenge arrives under auth_continue, so that status has to be read like a success; any
  // other leaves value_ as it was.
  if (status != key_value_status_code::success && status != key_value_status_code::auth_continue) {
    return false;
  }
  // The three sizes are needed to find where the value starts in the body.
  const auto [data, size] = value_of(body, framing_extras_size, key_size, extras_size);
  value_ = text_from_bytes(data, size);
  return true;
}
} // namespace tarnwick::core::protocol
