#include "core/protocol/cmd_get_error_map.hxx"

#include "core/logger/logger.hxx"
#include "core/protocol/byte_text.hxx"
#include "core/protocol/response_body_view.hxx"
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
  value_.clear();
}

void
get_error_map_request_body::fill_body()
{
  if (value_.empty()) {
    value_ = { static_cast<std::byte>(version_ >> 8U), static_cast<std::byte>(version_ & 0xffU) };
  }
}

const std::vector<std::byte>&
get_error_map_request_body::value()
{
  fill_body();
  return value_;
}

std::size_t
get_error_map_request_body::size()
{
  fill_body();
  return key_.size() + value_.size();
}

bool
get_error_map_response_body::parse(key_value_status_code status,
                                   const io::header_buffer& /* header */,
                                   std::uint8_t framing_extras_size,
                                   std::uint16_t key_size,
                                   std::uint8_t extras_size,
                                   const io::frame_body& body,
                                   const response_info& /* info */)
{
  if (status != key_value_status_code::success) {
    return false;
  }
  const auto [data, size] = value_of(body, framing_extras_size, key_size, extras_size);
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
