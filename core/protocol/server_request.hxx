#pragma once

#include "core/io/mcbp_message.hxx"
#include "core/mcbp/big_endian.hxx"
#include "core/protocol/decode_error.hxx"
#include "core/protocol/magic.hxx"
#include "core/protocol/response_info.hxx"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tarnwick::core::protocol {
// A request pushed by the server (magic 0x82) around its body. The body supplies `opcode` (a byte)
// and `parse(header, data, info) -> bool`.
template<typename Body>
class server_request
{
public:
  using body_type = Body;

  server_request() = default;

  // Throws std::system_error with `protocol_error` when the frame is not a server request of
  // the body's opcode or is shorter than its header announces.
  explicit server_request(io::mcbp_message&& msg, response_info info = {})
    : header_{ msg.header }
    , data_{ std::move(msg.body) }
    , info_{ info }
  {
    const std::byte* h = header_.data();
    if (mcbp::load_u8(h) != static_cast<std::uint8_t>(magic::server_request)) {
      throw_protocol_error("unexpected magic for a server request");
    }
    if (mcbp::load_u8(h + 1) != static_cast<std::uint8_t>(Body::opcode)) {
      throw_protocol_error("unexpected opcode for the server request");
    }
    opcode_ = static_cast<std::uint8_t>(Body::opcode);
    datatype_ = mcbp::load_u8(h + 5);
    body_size_ = mcbp::load_u32(h + 8);
    if (data_.size() < body_size_) {
      throw_protocol_error("server request shorter than its header announces");
    }
    data_.resize(body_size_);
    // kept in network byte order, as received
    std::copy_n(h + 12, sizeof(opaque_), reinterpret_cast<std::byte*>(&opaque_));
    std::copy_n(h + 16, sizeof(cas_), reinterpret_cast<std::byte*>(&cas_));
    body_.parse(header_, data_, info_);
  }

  [[nodiscard]] Body& body() noexcept { return body_; }

  [[nodiscard]] const Body& body() const noexcept { return body_; }

  [[nodiscard]] std::uint8_t opcode() const noexcept { return opcode_; }

  [[nodiscard]] const io::header_buffer& header() const noexcept { return header_; }

  [[nodiscard]] std::uint8_t datatype() const noexcept { return datatype_; }

  [[nodiscard]] const io::frame_body& data() const noexcept { return data_; }

  [[nodiscard]] std::uint32_t body_size() const noexcept { return body_size_; }

  // As received (network byte order).
  [[nodiscard]] std::uint32_t opaque() const noexcept { return opaque_; }

  [[nodiscard]] std::uint64_t cas() const noexcept { return cas_; }

  [[nodiscard]] const response_info& info() const noexcept { return info_; }

private:
  Body body_{};
  std::uint8_t opcode_{ 0xff };
  io::header_buffer header_{};
  std::uint8_t datatype_{ 0 };
  io::frame_body data_{};
  std::uint32_t body_size_{ 0 };
  std::uint32_t opaque_{ 0 };
  std::uint64_t cas_{ 0 };
  response_info info_{};
};
} // namespace tarnwick::core::protocol
