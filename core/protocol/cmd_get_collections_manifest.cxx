#include "core/protocol/cmd_get_collections_manifest.hxx"

#include "core/logger/logger.hxx"
#include "core/protocol/byte_text.hxx"
#include "core/topology/collections_manifest_json.hxx"
#include "core/utils/json.hxx"

#include <exception>

namespace tarnwick::core::protocol {
bool
get_collections_manifest_response_body::parse(const response_frame& frame)
{
  if (frame.status != key_value_status_code::success) {
    return false;
  }
  const std::string_view text = view_of_bytes(frame.value.data(), frame.value.size());
  try {
    manifest_ = topology::collections_manifest_from_json(utils::json::parse_json_text(text));
  } catch (const utils::json::parse_error& e) {
    malformed_ = true;
    TW_LOG_DEBUG("unable to parse collections manifest as JSON: {}, {}", e.message(), text);
  } catch (const std::exception& e) {
    // JSON that is not shaped like a manifest
    malformed_ = true;
    TW_LOG_DEBUG("unable to parse collections manifest: {}, {}", e.what(), text);
  }
  return true;
}
} // namespace tarnwick::core::protocol
