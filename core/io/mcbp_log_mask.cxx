/*
 * Walks a copy of each chunk as a state machine. With no body bytes pending it gathers a header,
 * which start_frame turns into counters that the body steps then use up. The counters outlive the
 * call, so chunks must come in stream order.
 */
#include "core/io/mcbp_log_mask.hxx"

#include "core/protocol/client_opcode.hxx"
#include "core/protocol/magic.hxx"

#include <algorithm>
#include <cstring>

namespace tarnwick::core::io {
namespace {
bool
is_sasl_opcode(std::uint8_t opcode)
{
  return opcode == static_cast<std::uint8_t>(protocol::client_opcode::sasl_auth) ||
         opcode == static_cast<std::uint8_t>(protocol::client_opcode::sasl_step);
}
} // namespace

void
mcbp_log_mask::reset()
{
  header_fill_ = 0;
  body_left_ = 0;
  before_value_ = 0;
  masking_ = false;
  lost_ = false;
}

void
mcbp_log_mask::start_frame()
{
  // Cleared here, so after a frame with an empty body the next byte starts a new header.
  header_fill_ = 0;
  const std::uint8_t magic = header_[0];
  if (!protocol::is_known_magic(magic)) {
    lost_ = true;
    return;
  }
  const bool flexible = protocol::has_framing_extras(magic);
  const std::size_t framing_extras = flexible ? header_[2] : 0;
  // Byte 3 alone when there are framing extras; otherwise bytes 2 and 3 in big-endian order, so
  // 0x01 0x02 gives 258.
  const std::size_t key_size = flexible ? header_[3] : (std::size_t{ header_[2] } << 8U | header_[3]);
  const std::size_t extras = header_[4];
  body_left_ = std::size_t{ header_[8] } << 24U | std::size_t{ header_[9] } << 16U | std::size_t{ header_[10] } << 8U |
               std::size_t{ header_[11] };
  before_value_ = framing_extras + extras + key_size;
  masking_ = is_sasl_opcode(header_[1]);
}

std::vector<std::uint8_t>
mcbp_log_mask::apply(const std::byte* data, std::size_t size)
{
  std::vector<std::uint8_t> copy(size);
  if (size == 0) {
    return copy;
  }
  std::memcpy(copy.data(), data, size);
  std::size_t i = 0;
  while (i < size && !lost_) {
    if (body_left_ == 0) {
      const std::size_t take = std::min(header_size - header_fill_, size - i);
      std::memcpy(header_.data() + header_fill_, copy.data() + i, take);
      header_fill_ += take;
      i += take;
      if (header_fill_ == header_size) {
        start_frame();
      }
      continue;
    }
    // the part of the body before the value is shown
    const std::size_t shown = std::min({ before_value_, body_left_, size - i });
    before_value_ -= shown;
    body_left_ -= shown;
    i += shown;
    // With 10 bytes before the value, 30 in the body and 16 left in the chunk, 10 are shown, 6
    // belong to the value and 14 wait for the next call.
    const std::size_t value = std::min(body_left_, size - i);
    if (masking_) {
      std::memset(copy.data() + i, '*', value);
    }
    body_left_ -= value;
    i += value;
  }
  return copy;
}
} // namespace tarnwick::core::io
