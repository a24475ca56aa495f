#include "core/protocol/cmd_cluster_map_change_notification.hxx"

#include "core/logger/logger.hxx"
#include "core/mcbp/big_endian.hxx"
#include "core/protocol/byte_text.hxx"
#include "core/protocol/parse_config.hxx"
#include "core/utils/json.hxx"

#include <exception>

namespace tarnwick::core::protocol {
bool
cluster_map_change_notification_request_body::parse(const io::header_buffer& header,
                                                    const io::frame_body& body,
                                                    const response_info& info)
{
  const std::size_t extras_size = mcbp::load_u8(header.data() + 4);
  const std::size_t key_size = mcbp::load_u16(header.data() + 2);
  if (extras_size == 4 && body.size() >= 4) {
    protocol_revision_ = mcbp::load_u32(body.data());
  }
  if (extras_size + key_size > body.size()) {
    return true;
  }
  bucket_ = text_from_bytes(body.data() + extras_size, key_size);
  const std::size_t offset = extras_size + key_size;
  if (offset >= body.size()) {
    return true;
  }
  const std::string_view text = view_of_bytes(body.data() + offset, body.size() - offset);
  try {
    config_ = parse_config(text, info.peer_address, info.peer_port);
    config_text_ = text;
  } catch (const utils::json::parse_error& e) {
    TW_LOG_DEBUG("unable to parse cluster configuration of a change notification as JSON: {}, {}", e.message(), text);
  } catch (const std::exception& e) {
    TW_LOG_DEBUG("unable to parse cluster configuration of a change notification: {}, {}", e.what(), text);
  }
  return true;
}
} // namespace tarnwick::core::protocol
