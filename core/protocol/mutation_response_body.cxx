#include "core/protocol/mutation_response_body.hxx"

#include "core/mcbp/big_endian.hxx"

namespace tarnwick::core::protocol {
bool
read_mutation_token(byte_view extras, mutation_token& token) noexcept
{
  if (extras.size() != 16) {
    return false;
  }
  token = mutation_token{ mcbp::load_u64(extras.data()), mcbp::load_u64(extras.data() + 8) };
  return true;
}

bool
mutation_response_body::parse(const response_frame& frame) noexcept
{
  if (frame.status != key_value_status_code::success) {
    return false;
  }
  return read_mutation_token(frame.extras, token_);
}
} // namespace tarnwick::core::protocol
