#include "core/protocol/cmd_get_error_map.hxx"

#include "core/logger/logger.hxx"
#include "core/protocol/byte_text.hxx"
#include "core/topology/error_map_json.hxx"
#include "core/utils/json.hxx"

#include <exception>

namespace tarnwick::core::protocol {
namespace {
constexpr const char* log_file = "core/protocol/cmd_get_error_map";
constexpr const char* log_function = "tarnwick::core::protocol::get_error_map_response_body::parse";
} // namespace

void
get_error_map_request_body::version(std::uint16_t version)
{
  version_ = version;
}

request_body_parts
get_error_map_request_body::prepare()
{
  value_ = { static_cast<std::byte>(version_ >> 8U), static_cast<std::byte>(version_ & 0xffU) };
  return request_body_base::prepare();
}

bool
get_error_map_response_body::parse(const response_frame& frame)
{
  if (frame.status != key_value_status_code::success) {
    return false;
  }
  const std::byte* data = frame.value.data();
  const std::size_t size = frame.value.size();
  try {
    errmap_ = error_map_from_json(utils::json::parse_json_bytes(data, size));
  } catch (const utils::json::parse_error& e) {
    TW_LOG_AT(log_file,
              __LINE__,
              log_function,
              logger::level::debug,
              "unable to parse error map as JSON: {}, {}",
              e.message(),
              view_of_bytes(data, size));
  } catch (const std::exception& e) {
    // a JSON document that is no error map is treated like one that is no JSON at all
    TW_LOG_AT(log_file,
              __LINE__,
              log_function,
              logger::level::debug,
              "unable to parse error map as JSON: {}, {}",
              e.what(),
              view_of_bytes(data, size));
  }
  return true;
}
} // namespace tarnwick::core::protocol
