/*
 * Reads one entry of a server's error list into a code and message, and maps server codes to
 * client error codes. An entry of the wrong shape comes back as a generic_quellar_error whose
 * message tells which check failed; nothing is thrown for it.
 */
#include "core/quellar/server_error_entry.hxx"

#include "core/quellar/error_codes.hxx"
#include "core/utils/json_access.hxx"

#include <nlohmann/json.hpp>

namespace tarnwick::core::quellar {
namespace {
constexpr std::int32_t server_code_invalid_credential = 20000;
constexpr std::int32_t server_code_timeout = 21002;

tl::unexpected<error>
malformed(const char* message)
{
  return tl::unexpected(error{ errc::generic_quellar_error, message });
}
} // namespace

tl::expected<server_error_entry, error>
read_server_error_entry(const utils::json::value& entry)
{
  if (!entry.is_object()) {
    return malformed("Could not parse error from server response - expected JSON object");
  }
  // The message is checked before the code, so an entry lacking both is reported for 'msg'.
  const auto* msg = utils::json::find(entry, "msg");
  if (msg == nullptr) {
    return malformed("Could not parse error from server response - could not find 'msg' field");
  }
  if (!msg->is_string()) {
    return malformed("Could not parse error from server response - 'msg' field was not string");
  }
  const auto* code = utils::json::find(entry, "code");
  if (code == nullptr) {
    return malformed("Could not parse error from server response - could not find 'code' field");
  }
  // Signed or unsigned alike, the low 32 bits; a floating-point code is not an integer.
  if (!code->is_number_integer()) {
    return malformed("Could not parse error from server response - 'code' field was not an integer");
  }
  return server_error_entry{ utils::json::as_number<std::int32_t>(*code), msg->get<std::string>() };
}

// Codes other than the two known ones keep `current`. If each result is passed into the next call,
// the last known code wins: 21002 then 20000 ends as invalid_credential.
std::error_code
code_after_server_error(std::error_code current, std::int32_t server_code)
{
  if (server_code == server_code_invalid_credential) {
    return errc::invalid_credential;
  }
  if (server_code == server_code_timeout) {
    return errc::timeout;
  }
  return current;
}
} // namespace tarnwick::core::quellar
