/*
 * Copies the flags and value of a successful read out of the frame; extras of any other size give
 * flags 0.
 */
#include "core/protocol/document_value_body.hxx"

#include "core/mcbp/big_endian.hxx"

namespace tarnwick::core::protocol {
bool
document_value_body::parse(const response_frame& frame)
{
  if (frame.status != key_value_status_code::success) {
    return false;
  }
  flags_ = frame.extras.size() == 4 ? mcbp::load_u32(frame.extras.data()) : 0;
  value_.assign(frame.value.begin(), frame.value.end());
  return true;
}
} // namespace tarnwick::core::protocol
