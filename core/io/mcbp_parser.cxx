#include "core/io/mcbp_parser.hxx"

#include "core/logger/logger.hxx"
#include "core/mcbp/big_endian.hxx"
#include "core/protocol/datatype.hxx"
#include "core/protocol/magic.hxx"

#include <algorithm>

#include <snappy.h>
#include <spdlog/fmt/bin_to_hex.h>

namespace tarnwick::core::io {
namespace {
constexpr std::size_t header_size = std::tuple_size_v<header_buffer>;
// what a body that arrives in pieces may reserve before its bytes show the announced length
constexpr std::size_t initial_body_reserve = std::size_t{ 64 } * 1024;
} // namespace

mcbp_parser::mcbp_parser(std::size_t max_body_size)
  : max_body_size_{ std::min(max_body_size, default_max_body_size) }
{
}

void
mcbp_parser::feed(const std::byte* data, std::size_t size)
{
  const std::byte* end = data + size;
  if (failed_) {
    rejected_.insert(rejected_.end(), data, end);
    return;
  }
  if (header_filled_ > 0) {
    if (!extend_pending(data, end) || header_filled_ > 0) {
      return;
    }
  }
  cut_frames(data, end);
}

void
mcbp_parser::feed(const std::vector<std::byte>& data)
{
  feed(data.data(), data.size());
}

mcbp_parser::result
mcbp_parser::next(mcbp_message& msg)
{
  if (ready_head_ < ready_.size()) {
    auto& frame = ready_[ready_head_++];
    msg = std::move(frame.message);
    ready_bytes_ -= frame.wire_size;
    if (ready_head_ == ready_.size()) {
      ready_.clear();
      ready_head_ = 0;
    }
    return result::ok;
  }
  return failed_ ? result::failure : result::need_data;
}

bool
mcbp_parser::cut_frames(const std::byte* data, const std::byte* end)
{
  while (data != end) {
    const auto available = static_cast<std::size_t>(end - data);
    if (!protocol::is_known_magic(mcbp::load_u8(data))) {
      reject(data, end);
      log_invalid_magic();
      return false;
    }
    if (available < header_size) {
      std::copy(data, end, header_.begin());
      header_filled_ = available;
      return true;
    }
    if (!body_length_allowed(data)) {
      reject(data, end);
      return false;
    }
    const std::size_t body_length = mcbp::load_u32(data + 8);
    if (available - header_size < body_length) {
      std::copy_n(data, header_size, header_.begin());
      header_filled_ = header_size;
      append_body(data + header_size, available - header_size, body_length);
      return true;
    }
    // the common case: the whole frame is in this read, and its body is copied once
    if (!complete_frame(data, data + header_size, nullptr)) {
      reject(data, end);
      return false;
    }
    data += header_size + body_length;
  }
  return true;
}

bool
mcbp_parser::extend_pending(const std::byte*& data, const std::byte* end)
{
  if (header_filled_ < header_size) {
    const std::size_t taken = std::min(header_size - header_filled_, static_cast<std::size_t>(end - data));
    std::copy_n(data, taken, header_.begin() + static_cast<std::ptrdiff_t>(header_filled_));
    header_filled_ += taken;
    data += taken;
    if (header_filled_ < header_size) {
      return true;
    }
    if (!body_length_allowed(header_.data())) {
      reject(data, end);
      return false;
    }
  }
  const std::size_t body_length = mcbp::load_u32(header_.data() + 8);
  const std::size_t taken = std::min(body_length - body_.size(), static_cast<std::size_t>(end - data));
  append_body(data, taken, body_length);
  data += taken;
  if (body_.size() < body_length) {
    return true;
  }
  if (!complete_frame(header_.data(), body_.data(), &body_)) {
    reject(data, end);
    return false;
  }
  header_filled_ = 0;
  body_ = {};
  return true;
}

void
mcbp_parser::append_body(const std::byte* data, std::size_t size, std::size_t body_length)
{
  const std::size_t wanted = body_.size() + size;
  if (wanted > body_.capacity()) {
    // The announced length is believed only as far as bytes arrive (beyond a small floor), so a
    // header alone cannot make the client allocate the whole bound; growth stays geometric.
    body_.reserve(std::min(body_length, std::max({ wanted, 2 * body_.capacity(), initial_body_reserve })));
  }
  body_.insert(body_.end(), data, data + size);
}

bool
mcbp_parser::body_length_allowed(const std::byte* header) const
{
  const std::uint32_t body_length = mcbp::load_u32(header + 8);
  if (body_length > max_body_size_) {
    // refused before its bytes are buffered
    log_too_large("body", body_length, header);
    return false;
  }
  return true;
}

bool
mcbp_parser::complete_frame(const std::byte* header, const std::byte* body, std::vector<std::byte>* owned)
{
  const std::uint8_t magic_byte = mcbp::load_u8(header);
  const std::uint32_t body_length = mcbp::load_u32(header + 8);
  const bool alt = protocol::has_framing_extras(magic_byte);
  const std::size_t framing_extras_length = alt ? mcbp::load_u8(header + 2) : 0;
  const std::size_t key_length = alt ? mcbp::load_u8(header + 3) : mcbp::load_u16(header + 2);
  const std::size_t extras_length = mcbp::load_u8(header + 4);
  const std::size_t prefix_length = framing_extras_length + extras_length + key_length;
  if (prefix_length > body_length) {
    return false;
  }

  mcbp_message msg;
  std::copy_n(header, header_size, msg.header.begin());
  const std::byte* value = body + prefix_length;
  const std::size_t value_length = body_length - prefix_length;

  if (protocol::has_snappy_datatype(mcbp::load_u8(header + 5))) {
    const auto* compressed = reinterpret_cast<const char*>(value);
    std::size_t uncompressed_length = 0;
    // Check the length the stream announces and the whole stream before allocating for it.
    if (!snappy::GetUncompressedLength(compressed, value_length, &uncompressed_length)) {
      return false;
    }
    if (uncompressed_length > max_body_size_ - prefix_length) {
      log_too_large("decompressed body", prefix_length + uncompressed_length, header);
      return false;
    }
    if (!snappy::IsValidCompressedBuffer(compressed, value_length)) {
      return false;
    }
    msg.body.resize(prefix_length + uncompressed_length);
    std::copy_n(body, prefix_length, msg.body.begin());
    if (!snappy::RawUncompress(compressed, value_length, reinterpret_cast<char*>(msg.body.data() + prefix_length))) {
      return false;
    }
    mcbp::store_u32(msg.header.data() + 8, static_cast<std::uint32_t>(prefix_length + uncompressed_length));
  } else if (owned != nullptr) {
    msg.body = std::move(*owned);
  } else {
    msg.body.assign(body, body + body_length);
  }

  last_frame_ = frame_summary{ magic_byte, mcbp::load_u8(header + 1), mcbp::load_u32(header + 12), body_length };
  const std::size_t wire_size = header_size + body_length;
  ready_.push_back({ std::move(msg), wire_size });
  ready_bytes_ += wire_size;
  return true;
}

void
mcbp_parser::reject(const std::byte* data, const std::byte* end)
{
  failed_ = true;
  rejected_.reserve(header_filled_ + body_.size() + static_cast<std::size_t>(end - data));
  rejected_.insert(rejected_.end(), header_.begin(), header_.begin() + static_cast<std::ptrdiff_t>(header_filled_));
  rejected_.insert(rejected_.end(), body_.begin(), body_.end());
  rejected_.insert(rejected_.end(), data, end);
  header_filled_ = 0;
  body_ = {};
}
void
mcbp_parser::log_invalid_magic() const
{
  const auto* first = reinterpret_cast<const std::uint8_t*>(rejected_.data());
  const auto* last = first + rejected_.size();
  if (last_frame_) {
    TW_LOG_AT("core/io/mcbp_parser",
              __LINE__,
              "tarnwick::core::io::mcbp_parser::next",
              logger::level::warn,
              "parsed frame for magic={:x}, opcode={:x}, opaque={}, body_len={}. Invalid magic of the next "
              "frame: {:x}, {} bytes to parse{}",
              last_frame_->magic,
              last_frame_->opcode,
              last_frame_->opaque,
              last_frame_->body_length,
              *first,
              rejected_.size(),
              spdlog::to_hex(first, last, 32));
  } else {
    TW_LOG_AT("core/io/mcbp_parser",
              __LINE__,
              "tarnwick::core::io::mcbp_parser::next",
              logger::level::warn,
              "Invalid magic of the first frame: {:x}, {} bytes to parse{}",
              *first,
              rejected_.size(),
              spdlog::to_hex(first, last, 32));
  }
}

void
mcbp_parser::log_too_large(const char* what, std::size_t size, const std::byte* header) const
{
  const auto* frame = reinterpret_cast<const std::uint8_t*>(header);
  TW_LOG_AT("core/io/mcbp_parser",
            __LINE__,
            "tarnwick::core::io::mcbp_parser::next",
            logger::level::err,
            "frame {} of {} bytes exceeds the bound of {} bytes (magic={:x}, opcode={:x}, opaque={}), closing the "
            "connection",
            what,
            size,
            max_body_size_,
            frame[0],
            frame[1],
            mcbp::load_u32(header + 12));
}

} // namespace tarnwick::core::io
