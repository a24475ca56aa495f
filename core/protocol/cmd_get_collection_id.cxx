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
get_collection_id_response_body::parse(const response_frame& frame)
{
  if (frame.status != key_value_status_code::success || frame.extras.size() != 12) {
    return false;
  }
  const std::byte* extras = frame.extras.data();
  manifest_uid_ = mcbp::load_u64(extras);
  collection_uid_ = mcbp::load_u32(extras + 8);
  return true;
}
} // namespace tarnwick::core::protocol
