/*
 * Lays out the fixed extras of a counter request and reads the new number from its reply.
 */
#include "core/protocol/counter_body.hxx"

#include "core/mcbp/big_endian.hxx"
#include "core/protocol/decode_error.hxx"
#include "core/protocol/mutation_response_body.hxx"

namespace tarnwick::core::protocol {
namespace {
constexpr std::size_t extras_size = 20;
// the expiry by which the protocol says "do not create a missing counter"
constexpr std::uint32_t do_not_create = 0xffffffff;
} // namespace

counter_request_body::counter_request_body() noexcept
{
  // Puts the do-not-create marker in place from the start; an expiry of 0 there would let the
  // server create the counter.
  initial_value({}, 0);
}

void
counter_request_body::delta(std::uint64_t value) noexcept
{
  mcbp::store_u64(extras(extras_size), value);
}

void
counter_request_body::initial_value(std::optional<std::uint64_t> value, std::uint32_t expiry) noexcept
{
  std::byte* out = extras(extras_size);
  // The delta takes bytes 0 to 7, so the initial value goes to 8 to 15 and the expiry to 16 to 19.
  mcbp::store_u64(out + 8, value.value_or(0));
  mcbp::store_u32(out + 16, value ? expiry : do_not_create);
}

bool
counter_response_body::parse(const response_frame& frame)
{
  if (frame.status != key_value_status_code::success) {
    return false;
  }
  // Empty extras are accepted and leave token_ as it was.
  if (!frame.extras.empty() && !read_mutation_token(frame.extras, token_)) {
    throw_protocol_error("counter reply with extras that are not a mutation token");
  }
  if (frame.value.size() != 8) {
    throw_protocol_error("counter reply without its 8-byte value");
  }
  content_ = mcbp::load_u64(frame.value.data());
  return true;
}
} // namespace tarnwick::core::protocol
