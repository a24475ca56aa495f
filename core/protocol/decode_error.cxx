/*
 * Turns a decoder's complaint into a std::system_error that carries the text.
 */
#include "core/protocol/decode_error.hxx"

#include "core/error_codes.hxx"

#include <system_error>

namespace tarnwick::core::protocol {
void
throw_protocol_error(const char* what)
{
  throw std::system_error(errc::network::protocol_error, what);
}
} // namespace tarnwick::core::protocol
