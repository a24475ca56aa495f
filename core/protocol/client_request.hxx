#pragma once

#include "core/io/mcbp_message.hxx"
#include "core/mcbp/big_endian.hxx"
#include "core/mcbp/buffer_writer.hxx"
#include "core/mcbp/frame_header.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/compression.hxx"
#include "core/protocol/datatype.hxx"
#include "core/protocol/magic.hxx"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick::core::protocol {
// A key-value request frame being built around a request body. The body supplies `opcode`,
// `framing_extras()`, `extras()`, `key()`, `value()` and `size()` (the sum of the four lengths).
template<typename Body>
class client_request
{
public:
  using body_type = Body;

  [[nodiscard]] protocol::magic magic() const noexcept { return magic_; }

  [[nodiscard]] client_opcode opcode() const noexcept { return opcode_; }

  void opaque(std::uint32_t value) noexcept { opaque_ = value; }

  [[nodiscard]] std::uint32_t opaque() const noexcept { return opaque_; }

  void partition(std::uint16_t value) noexcept { partition_ = value; }

  [[nodiscard]] std::uint16_t partition() const noexcept { return partition_; }

  void cas(std::uint64_t value) noexcept { cas_ = value; }

  [[nodiscard]] std::uint64_t cas() const noexcept { return cas_; }

  void datatype(std::uint8_t value) noexcept { datatype_ = value; }

  [[nodiscard]] std::uint8_t datatype() const noexcept { return datatype_; }

  [[nodiscard]] Body& body() noexcept { return body_; }

  // The whole frame, header and body. Values of upsert, insert and replace longer than 32 bytes
  // are sent snappy-compressed when `try_to_compress` is set and compression pays.
  [[nodiscard]] std::vector<std::byte> encode_request_packet(bool try_to_compress = false)
  {
    std::vector<std::byte> payload;
    encode_request_packet(payload, try_to_compress);
    return payload;
  }

  // The same frame appended to `payload`, a buffer its owner reuses.
  void encode_request_packet(std::vector<std::byte>& payload, bool try_to_compress)
  {
    if (opcode_ != client_opcode::upsert && opcode_ != client_opcode::insert && opcode_ != client_opcode::replace) {
      try_to_compress = false;
    }
    const auto& framing_extras = body_.framing_extras();
    const auto& extras = body_.extras();
    const auto& key = body_.key();
    const auto& value = body_.value();
    const std::size_t body_size = body_.size();

    std::uint8_t framing_extras_field = 0;
    if (!framing_extras.empty()) {
      magic_ = protocol::magic::alt_client_request;
      framing_extras_field = static_cast<std::uint8_t>(framing_extras.size());
    }
    // the value is appended, so that its bytes are written once
    const std::size_t start = payload.size();
    mcbp::reserve_frame(payload, header_size + body_size);
    payload.resize(start + header_size + body_size - value.size());
    std::byte* out = payload.data() + start;
    mcbp::store_frame_header(out,
                             { static_cast<std::uint8_t>(magic_),
                               static_cast<std::uint8_t>(opcode_),
                               framing_extras_field,
                               static_cast<std::uint16_t>(key.size()),
                               static_cast<std::uint8_t>(extras.size()),
                               datatype_,
                               partition_,
                               static_cast<std::uint32_t>(body_size),
                               opaque_,
                               cas_ });
    out = mcbp::copy_bytes(framing_extras, out + header_size);
    out = mcbp::copy_bytes(extras, out);
    mcbp::copy_bytes(key, out);
    if (try_to_compress && value.size() > min_size_to_compress) {
      // the compressor writes in place and needs room for the whole value
      const std::size_t value_start = payload.size();
      payload.resize(value_start + value.size());
      auto position = payload.begin() + static_cast<std::ptrdiff_t>(value_start);
      if (auto [compressed, compressed_size] = compress_value(value, position); compressed) {
        payload[start + 5] |= static_cast<std::byte>(protocol::datatype::snappy);
        const std::size_t new_body_size = body_size - value.size() + compressed_size;
        payload.resize(start + header_size + new_body_size);
        mcbp::store_u32(payload.data() + start + 8, static_cast<std::uint32_t>(new_body_size));
        return;
      }
      std::copy(value.begin(), value.end(), position);
      return;
    }
    payload.insert(payload.end(), value.begin(), value.end());
  }

private:
  static constexpr std::size_t header_size = std::tuple_size_v<io::header_buffer>;
  static constexpr std::size_t min_size_to_compress = 32;

  protocol::magic magic_{ protocol::magic::client_request };
  client_opcode opcode_{ Body::opcode };
  std::uint16_t partition_{ 0 };
  std::uint32_t opaque_{ 0 };
  std::uint64_t cas_{ 0 };
  std::uint8_t datatype_{ 0 };
  Body body_{};
};
} // namespace tarnwick::core::protocol
