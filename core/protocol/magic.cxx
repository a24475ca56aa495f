#include "core/protocol/magic.hxx"

namespace tarnwick::core::protocol {
std::string_view
to_string(magic value) noexcept
{
  switch (value) {
    case magic::client_request:
      return "client_request (0x80)";
    case magic::alt_client_request:
      return "alt_client_request (0x08)";
    case magic::client_response:
      return "client_response (0x81)";
    case magic::alt_client_response:
      return "alt_client_response (0x18)";
    case magic::server_request:
      return "server_request (0x82)";
    case magic::server_response:
      return "server_response (0x83)";
  }
  return "unknown";
}
} // namespace tarnwick::core::protocol
