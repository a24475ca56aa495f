#include "core/io/mcbp_parser.hxx"

#include "core/logger/logger.hxx"
#include "core/mcbp/big_endian.hxx"
#include "core/protocol/datatype.hxx"
#include "core/protocol/magic.hxx"

#include <algorithm>
#include <cstring>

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
  retain();
  buffer_bytes(data, size);
}

void
mcbp_parser::lend_behind(const std::byte* data, std::size_t size)
{
  retain();
  buffer_bytes(data, size);
}

void
mcbp_parser::retain_lent()
{
  const std::byte* data = lent_;
  const auto size = static_cast<std::size_t>(lent_end_ - lent_);
  lent_ = nullptr;
  lent_end_ = nullptr;
  buffer_bytes(data, size);
}

bool
mcbp_parser::next_lent(mcbp_message& msg)
{
  const auto available = static_cast<std::size_t>(lent_end_ - lent_);
  if (available < header_size) {
    return false;
  }
  const std::byte* frame = lent_;
  const std::uint8_t magic_byte = mcbp::load_u8(frame);
  const std::size_t body_length = mcbp::load_u32(frame + 8);
  // unknown magics, large or compressed bodies and bad lengths get the buffered way's handling
  if (!protocol::is_known_magic(magic_byte) || body_length >= min_body_to_extract || body_length > max_body_size_ ||
      available - header_size < body_length || protocol::has_snappy_datatype(mcbp::load_u8(frame + 5))) {
    return false;
  }
  const bool alt = protocol::has_framing_extras(magic_byte);
  const std::size_t framing_extras_length = alt ? mcbp::load_u8(frame + 2) : 0;
  const std::size_t key_length = alt ? mcbp::load_u8(frame + 3) : mcbp::load_u16(frame + 2);
  if (framing_extras_length + mcbp::load_u8(frame + 4) + key_length > body_length) {
    return false;
  }
  std::memcpy(msg.header.data(), frame, header_size);
  msg.body.assign(frame + header_size, frame + header_size + body_length);
  remember_frame(frame);
  lent_ += header_size + body_length;
  if (lent_ == lent_end_) {
    lent_ = nullptr;
    lent_end_ = nullptr;
  }
  return true;
}

void
mcbp_parser::buffer_bytes(const std::byte* data, std::size_t size)
{
  if (offset_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset_));
    placed_ -= offset_;
    offset_ = 0;
  }
  const std::byte* end = data + size;
  while (data != end) {
    if (unplaceable_) {
      // next() reaches the broken frame and fails on it
      buffer_.insert(buffer_.end(), data, end);
      return;
    }
    if (collecting_) {
      data = collect_body(data, end);
      continue;
    }
    const std::size_t have = buffer_.size() - placed_;
    if (have == 0) {
      // complete frames with small bodies go in with one copy of the run
      const std::byte* run = data;
      while (static_cast<std::size_t>(end - run) >= header_size && protocol::is_known_magic(mcbp::load_u8(run))) {
        const std::size_t body_length = mcbp::load_u32(run + 8);
        if (body_length > max_body_size_ || body_length >= min_body_to_extract ||
            static_cast<std::size_t>(end - run) - header_size < body_length) {
          break;
        }
        run += header_size + body_length;
      }
      if (run != data) {
        buffer_.insert(buffer_.end(), data, run);
        placed_ = buffer_.size();
        data = run;
        continue;
      }
    }
    if (have < header_size) {
      const std::size_t taken = std::min(header_size - have, static_cast<std::size_t>(end - data));
      buffer_.insert(buffer_.end(), data, data + taken);
      data += taken;
      if (!protocol::is_known_magic(mcbp::load_u8(buffer_.data() + placed_))) {
        unplaceable_ = true;
        continue;
      }
      if (buffer_.size() - placed_ < header_size) {
        return;
      }
    }
    const std::size_t body_length = mcbp::load_u32(buffer_.data() + placed_ + 8);
    if (body_length > max_body_size_) {
      unplaceable_ = true;
      continue;
    }
    if (body_length >= min_body_to_extract) {
      collecting_ = true;
      continue;
    }
    const std::size_t body_have = buffer_.size() - placed_ - header_size;
    const std::size_t taken = std::min(body_length - body_have, static_cast<std::size_t>(end - data));
    buffer_.insert(buffer_.end(), data, data + taken);
    data += taken;
    if (body_have + taken == body_length) {
      placed_ += header_size + body_length;
    }
  }
}

const std::byte*
mcbp_parser::collect_body(const std::byte* data, const std::byte* end)
{
  const std::size_t body_length = mcbp::load_u32(buffer_.data() + placed_ + 8);
  const std::size_t taken = std::min(body_length - body_.size(), static_cast<std::size_t>(end - data));
  const std::size_t wanted = body_.size() + taken;
  if (wanted > body_.capacity()) {
    // The announced length is believed only as far as bytes arrive (beyond a small floor), so a
    // header alone cannot make the client allocate the whole bound; growth stays geometric.
    body_.reserve(std::min(body_length, std::max({ wanted, 2 * body_.capacity(), initial_body_reserve })));
  }
  body_.insert(body_.end(), data, data + taken);
  extracted_size_ += taken;
  if (body_.size() == body_length) {
    bodies_.push_back(std::move(body_));
    body_ = {};
    collecting_ = false;
    placed_ += header_size;
  }
  return data + taken;
}

void
mcbp_parser::feed(const std::vector<std::byte>& data)
{
  feed(data.data(), data.size());
}

mcbp_parser::result
mcbp_parser::invalid_magic() const
{
  const auto* first = reinterpret_cast<const std::uint8_t*>(buffer_.data() + offset_);
  const auto* last = reinterpret_cast<const std::uint8_t*>(buffer_.data() + buffer_.size());
  if (has_last_frame_) {
    TW_LOG_AT("core/io/mcbp_parser",
              __LINE__,
              "tarnwick::core::io::mcbp_parser::next",
              logger::level::warn,
              "parsed frame for magic={:x}, opcode={:x}, opaque={}, body_len={}. Invalid magic of the next "
              "frame: {:x}, {} bytes to parse{}",
              mcbp::load_u8(last_frame_.data()),
              mcbp::load_u8(last_frame_.data() + 1),
              mcbp::load_u32(last_frame_.data() + 12),
              mcbp::load_u32(last_frame_.data() + 8),
              *first,
              buffered_size(),
              spdlog::to_hex(first, last, 32));
  } else {
    TW_LOG_AT("core/io/mcbp_parser",
              __LINE__,
              "tarnwick::core::io::mcbp_parser::next",
              logger::level::warn,
              "Invalid magic of the first frame: {:x}, {} bytes to parse{}",
              *first,
              buffered_size(),
              spdlog::to_hex(first, last, 32));
  }
  return result::failure;
}

mcbp_parser::result
mcbp_parser::too_large(const char* what, std::size_t size) const
{
  const auto* frame = reinterpret_cast<const std::uint8_t*>(buffer_.data() + offset_);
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
            mcbp::load_u32(buffer_.data() + offset_ + 12));
  return result::failure;
}

mcbp_parser::result
mcbp_parser::next_buffered(mcbp_message& msg)
{
  // what is left of lent bytes is parsed, and refused, as if it had been fed
  retain();
  const std::size_t available = buffered_size();
  if (available == 0) {
    return result::need_data;
  }
  const std::byte* frame = buffer_.data() + offset_;
  const std::uint8_t magic_byte = mcbp::load_u8(frame);
  if (!protocol::is_known_magic(magic_byte)) {
    return invalid_magic();
  }
  if (available < header_size) {
    return result::need_data;
  }
  const std::uint32_t body_length = mcbp::load_u32(frame + 8);
  if (body_length > max_body_size_) {
    // refused before its bytes are buffered
    return too_large("body", body_length);
  }
  // a large body was taken out of the stream as it arrived; the header stayed in place
  const bool extracted = body_length >= min_body_to_extract;
  const std::byte* body = frame + header_size;
  if (extracted) {
    if (bodies_head_ == bodies_.size()) {
      return result::need_data;
    }
    body = bodies_[bodies_head_].data();
  } else if (available - header_size < body_length) {
    return result::need_data;
  }

  const bool alt = protocol::has_framing_extras(magic_byte);
  const std::size_t framing_extras_length = alt ? mcbp::load_u8(frame + 2) : 0;
  const std::size_t key_length = alt ? mcbp::load_u8(frame + 3) : mcbp::load_u16(frame + 2);
  const std::size_t extras_length = mcbp::load_u8(frame + 4);
  const std::size_t prefix_length = framing_extras_length + extras_length + key_length;
  if (prefix_length > body_length) {
    return result::failure;
  }

  std::copy_n(frame, header_size, msg.header.begin());
  const std::byte* value = body + prefix_length;
  const std::size_t value_length = body_length - prefix_length;

  msg.body.clear();
  if (protocol::has_snappy_datatype(mcbp::load_u8(frame + 5))) {
    const auto* compressed = reinterpret_cast<const char*>(value);
    std::size_t uncompressed_length = 0;
    // Check the length the stream announces and the whole stream before allocating for it.
    if (!snappy::GetUncompressedLength(compressed, value_length, &uncompressed_length)) {
      return result::failure;
    }
    if (uncompressed_length > max_body_size_ - prefix_length) {
      return too_large("decompressed body", prefix_length + uncompressed_length);
    }
    if (!snappy::IsValidCompressedBuffer(compressed, value_length)) {
      return result::failure;
    }
    msg.body.resize(prefix_length + uncompressed_length);
    std::copy_n(body, prefix_length, msg.body.begin());
    if (!snappy::RawUncompress(compressed, value_length, reinterpret_cast<char*>(msg.body.data() + prefix_length))) {
      msg.body.clear();
      return result::failure;
    }
    mcbp::store_u32(msg.header.data() + 8, static_cast<std::uint32_t>(prefix_length + uncompressed_length));
  } else if (extracted) {
    msg.body = std::move(bodies_[bodies_head_]);
  } else {
    msg.body.assign(body, body + body_length);
  }

  remember_frame(frame);
  if (extracted) {
    extracted_size_ -= body_length;
    if (++bodies_head_ == bodies_.size()) {
      bodies_.clear();
      bodies_head_ = 0;
    }
    offset_ += header_size;
  } else {
    offset_ += header_size + body_length;
  }
  if (offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
    placed_ = 0;
  }
  return result::ok;
}
} // namespace tarnwick::core::io
