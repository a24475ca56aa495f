#include "core/protocol/cmd_get_cluster_config.hxx"

#include "core/logger/logger.hxx"
#include "core/protocol/byte_text.hxx"
#include "core/protocol/parse_config.hxx"
#include "core/utils/json.hxx"

#include <exception>

namespace tarnwick::core::protocol {
namespace {
constexpr const char* log_file = "core/protocol/cmd_get_cluster_config";
constexpr const char* log_function = "tarnwick::core::protocol::get_cluster_config_response_body::parse";
} // namespace

bool
get_cluster_config_response_body::parse(const response_frame& frame)
{
  if (frame.status != key_value_status_code::success) {
    return false;
  }
  const std::string_view text = view_of_bytes(frame.value.data(), frame.value.size());
  try {
    config_ = parse_config(text, frame.info.peer_address, frame.info.peer_port);
    config_text_ = text;
  } catch (const utils::json::parse_error& e) {
    TW_LOG_AT(log_file,
              __LINE__,
              log_function,
              logger::level::debug,
              "unable to parse cluster configuration as JSON: {}, {}",
              e.message(),
              text);
  } catch (const std::exception& e) {
    // a JSON document that is no cluster map is treated like one that is no JSON at all
    TW_LOG_AT(log_file,
              __LINE__,
              log_function,
              logger::level::debug,
              "unable to parse cluster configuration as JSON: {}, {}",
              e.what(),
              text);
  }
  return true;
}
} // namespace tarnwick::core::protocol
