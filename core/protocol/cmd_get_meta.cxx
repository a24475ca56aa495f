#include "core/protocol/cmd_get_meta.hxx"

#include "core/mcbp/big_endian.hxx"

namespace tarnwick::core::protocol {
void
get_meta_request_body::id(const document_id& id)
{
  key_ = make_protocol_key(id);
}

bool
get_meta_response_body::parse(const response_frame& frame)
{
  if (frame.status != key_value_status_code::success) {
    return false;
  }
  if (frame.extras.size() != 21) {
    return true;
  }
  const std::byte* p = frame.extras.data();
  deleted_ = mcbp::load_u32(p);
  flags_ = mcbp::load_u32(p + 4);
  expiry_ = mcbp::load_u32(p + 8);
  sequence_number_ = mcbp::load_u64(p + 12);
  datatype_ = mcbp::load_u8(p + 20);
  return true;
}
} // namespace tarnwick::core::protocol
