#pragma once

#include "core/error_codes.hxx"
#include "core/io/mcbp_message.hxx"
#include "core/mcbp/big_endian.hxx"
#include "core/mcbp/buffer_writer.hxx"
#include "core/mcbp/frame_header.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/compression.hxx"
#include "core/protocol/datatype.hxx"
#include "core/protocol/magic.hxx"
#include "core/protocol/opcode_facts.hxx"
#include "core/protocol/request_body.hxx"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <vector>

namespace tarnwick::core::protocol {
// A key-value request frame being built around a request body (see `is_request_body_v`).
template<typename Body>
class client_request
{
  static_assert(detail::has_body_opcode<Body>::value, "a request body needs `static constexpr client_opcode opcode`");
  static_assert(detail::yields<request_body_parts, detail::prepare_result, Body>::value,
                "a request body needs `request_body_parts prepare()` returning its four parts");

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

  // The whole frame, header and body. Whole document values longer than 32 bytes are sent
  // snappy-compressed when `try_to_compress` is set and compression pays. Throws
  // std::system_error with `invalid_argument` when the body does not fit a frame.
  [[nodiscard]] std::vector<std::byte> encode_request_packet(bool try_to_compress = false)
  {
    std::vector<std::byte> payload;
    if (const auto ec = encode_request_packet(payload, try_to_compress); ec) {
      throw std::system_error(ec, "request body does not fit a key-value frame");
    }
    return payload;
  }

  // The same frame appended to `payload`, a buffer its owner reuses. A body whose parts do not
  // fit the header's length fields gives `invalid_argument` and leaves `payload` as it was.
  [[nodiscard]] std::error_code encode_request_packet(std::vector<std::byte>& payload, bool try_to_compress)
  {
    try_to_compress = try_to_compress && facts_of(opcode_).value_may_be_compressed;
    const request_body_parts parts = body_.prepare();
    if (!parts_fit_frame(parts)) {
      return errc::common::invalid_argument;
    }
    const auto& value = parts.value;
    const std::size_t body_size = parts.framing_extras.size() + parts.extras.size() + parts.key.size() + value.size();

    std::uint8_t framing_extras_field = 0;
    if (!parts.framing_extras.empty()) {
      magic_ = protocol::magic::alt_client_request;
      framing_extras_field = static_cast<std::uint8_t>(parts.framing_extras.size());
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
                               static_cast<std::uint16_t>(parts.key.size()),
                               static_cast<std::uint8_t>(parts.extras.size()),
                               datatype_,
                               partition_,
                               static_cast<std::uint32_t>(body_size),
                               opaque_,
                               cas_ });
    out = mcbp::copy_bytes(parts.framing_extras.data(), parts.framing_extras.size(), out + header_size);
    out = mcbp::copy_bytes(parts.extras.data(), parts.extras.size(), out);
    mcbp::copy_bytes(parts.key.data(), parts.key.size(), out);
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
        return {};
      }
      std::copy(value.begin(), value.end(), position);
      return {};
    }
    payload.insert(payload.end(), value.begin(), value.end());
    return {};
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
