#include "core/protocol/cmd_get_collection_id.hxx"

#include "core/mcbp/big_endian.hxx"
#include "core/protocol/byte_text.hxx"

namespace tarnwick::core::protocol {
void
get_collection_id_request_body::collection_path(std::string_view path)
{
  assign_text(value_, path);
}

bool
get_collection_id_response_body::parse(key_value_status_code status,
                                       const io::header_buffer& /* header */,
                                       std::uint8_t framing_extras_size,
                                       std::uint16_t /* key_size */,
                                       std::uint8_t extras_size,
                                       const io::frame_body& body,
                                       const response_info& /* info */)
{
  if (status != key_value_status_code::success || extras_size != 12 ||
      body.size() < std::size_t{ framing_extras_size } + extras_size) {
    return false;
  }
  const std::byte* extras = body.data() + framing_extras_size;
  manifest_uid_ = mcbp::load_u64(extras);
  collection_uid_ = mcbp::load_u32(extras + 8);
  return true;
}
} // namespace tarnwick::core::protocol
