#include "core/protocol/cmd_get_collections_manifest.hxx"

#include "core/logger/logger.hxx"
#include "core/protocol/byte_text.hxx"
#include "core/protocol/response_body_view.hxx"
#include "core/topology/collections_manifest_json.hxx"
#include "core/utils/json.hxx"

#include <exception>

namespace tarnwick::core::protocol {
bool
get_collections_manifest_response_body::parse(key_value_status_code status,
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
  const std::string_view text = view_of_bytes(data, size);
  try {
    manifest_ = topology::collections_manifest_from_json(utils::json::parse_json_text(text));
  } catch (const utils::json::parse_error& e) {
    TW_LOG_DEBUG("unable to parse collections manifest as JSON: {}, {}", e.message(), text);
  } catch (const std::exception& e) {
    // JSON that is not shaped like a manifest
    TW_LOG_DEBUG("unable to parse collections manifest: {}, {}", e.what(), text);
  }
  return true;
}
} // namespace tarnwick::core::protocol
