#include "core/protocol/cmd_observe_seqno.hxx"

#include "core/mcbp/big_endian.hxx"
#include "core/protocol/decode_error.hxx"

namespace tarnwick::core::protocol {
namespace {
// format byte, partition, uuid, persisted and current sequence numbers
constexpr std::size_t short_form_size = 1 + 2 + 8 + 8 + 8;
// and the uuid before the failover with the last sequence number received under it
constexpr std::size_t long_form_size = short_form_size + 8 + 8;
} // namespace

void
observe_seqno_request_body::partition_uuid(std::uint64_t uuid) noexcept
{
  mcbp::store_u64(value_.data(), uuid);
}

bool
observe_seqno_response_body::parse(const response_frame& frame)
{
  if (frame.status != key_value_status_code::success) {
    return false;
  }
  const byte_view& value = frame.value;
  if (value.size() < short_form_size) {
    throw_protocol_error("observe_seqno reply shorter than its short form");
  }
  const std::byte* p = value.data();
  const bool long_form = mcbp::load_u8(p) != 0;
  if (long_form && value.size() < long_form_size) {
    throw_protocol_error("observe_seqno reply shorter than its long form");
  }
  partition_ = mcbp::load_u16(p + 1);
  partition_uuid_ = mcbp::load_u64(p + 3);
  last_persisted_seqno_ = mcbp::load_u64(p + 11);
  current_seqno_ = mcbp::load_u64(p + 19);
  if (long_form) {
    old_partition_uuid_ = mcbp::load_u64(p + 27);
    last_received_seqno_ = mcbp::load_u64(p + 35);
  }
  return true;
}
} // namespace tarnwick::core::protocol
