#pragma once

#include "core/io/mcbp_message.hxx"
#include "core/mcbp/big_endian.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/datatype.hxx"
#include "core/protocol/decode_error.hxx"
#include "core/protocol/extended_error_info.hxx"
#include "core/protocol/frame_info_utils.hxx"
#include "core/protocol/key_value_extended_error_info.hxx"
#include "core/protocol/magic.hxx"
#include "core/protocol/response_frame.hxx"
#include "core/protocol/response_info.hxx"
#include "core/protocol/status.hxx"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

namespace tarnwick::core::protocol {
// A decoded key-value response around a response body (see `is_response_body_v`).
template<typename Body>
class client_response
{
  static_assert(detail::has_body_opcode<Body>::value, "a response body needs `static constexpr client_opcode opcode`");
  static_assert(detail::yields<bool, detail::parse_result, Body>::value,
                "a response body needs `bool parse(const response_frame&)`");

public:
  using body_type = Body;

  client_response() = default;

  // Decodes a received frame. Throws std::system_error with `protocol_error` when the frame is not
  // a response of the body's opcode or its lengths do not fit its body.
  explicit client_response(io::mcbp_message&& msg, response_info info = {})
    : header_{ msg.header }
    , data_{ std::move(msg.body) }
    , info_{ info }
  {
    const std::byte* h = header_.data();
    const auto magic_byte = mcbp::load_u8(h);
    if (magic_byte != static_cast<std::uint8_t>(magic::alt_client_response) &&
        magic_byte != static_cast<std::uint8_t>(magic::client_response)) {
      throw_protocol_error("unexpected magic for a key-value response");
    }
    if (mcbp::load_u8(h + 1) != static_cast<std::uint8_t>(Body::opcode)) {
      throw_protocol_error("unexpected opcode for the key-value response");
    }
    magic_ = static_cast<protocol::magic>(magic_byte);
    opcode_ = Body::opcode;
    datatype_ = mcbp::load_u8(h + 5);
    status_ = static_cast<key_value_status_code>(mcbp::load_u16(h + 6));
    extras_size_ = mcbp::load_u8(h + 4);
    if (magic_ == magic::alt_client_response) {
      framing_extras_size_ = mcbp::load_u8(h + 2);
      key_size_ = mcbp::load_u8(h + 3);
    } else {
      key_size_ = mcbp::load_u16(h + 2);
    }
    body_size_ = mcbp::load_u32(h + 8);
    opaque_ = mcbp::load_u32(h + 12);
    cas_ = mcbp::load_u64(h + 16);
    const std::size_t prefix_size = std::size_t{ framing_extras_size_ } + extras_size_ + key_size_;
    if (data_.size() < body_size_ || prefix_size > body_size_) {
      throw_protocol_error("key-value response lengths do not fit its body");
    }
    data_.resize(body_size_);
    decode_response_body(prefix_size);
  }

  [[nodiscard]] Body& body() noexcept { return body_; }

  [[nodiscard]] const Body& body() const noexcept { return body_; }

  [[nodiscard]] protocol::magic magic() const noexcept { return magic_; }

  [[nodiscard]] client_opcode opcode() const noexcept { return opcode_; }

  [[nodiscard]] const io::header_buffer& header() const noexcept { return header_; }

  [[nodiscard]] std::uint8_t datatype() const noexcept { return datatype_; }

  [[nodiscard]] const io::frame_body& data() const noexcept { return data_; }

  [[nodiscard]] key_value_status_code status() const noexcept { return status_; }

  [[nodiscard]] const std::optional<key_value_extended_error_info>& error_info() const noexcept { return error_info_; }

  [[nodiscard]] std::uint32_t opaque() const noexcept { return opaque_; }

  [[nodiscard]] std::uint64_t cas() const noexcept { return cas_; }

  [[nodiscard]] const response_info& info() const noexcept { return info_; }

  // "magic=.., opcode=.., status=..", with ", error=.." when the reply carried error details.
  [[nodiscard]] std::string error_message() const
  {
    if (error_info_) {
      return fmt::format("magic={}, opcode={}, status={}, error={}", magic_, opcode_, status_, *error_info_);
    }
    return fmt::format("magic={}, opcode={}, status={}", magic_, opcode_, status_);
  }

private:
  // Only called once the lengths are known to fit the body.
  void decode_response_body(std::size_t prefix_size)
  {
    if (const double duration = scan_server_duration(data_.data(), framing_extras_size_, true); duration != 0) {
      info_.server_duration_us = duration;
    }
    const std::byte* p = data_.data();
    const response_frame frame{ status_,
                                header_,
                                { p, framing_extras_size_ },
                                { p + framing_extras_size_, extras_size_ },
                                { p + framing_extras_size_ + extras_size_, key_size_ },
                                { p + prefix_size, data_.size() - prefix_size },
                                info_ };
    const bool parsed = body_.parse(frame);
    if (status_ != key_value_status_code::success && !parsed && has_json_datatype(datatype_)) {
      if (key_value_extended_error_info error{};
          parse_extended_error_info(frame.value.data(), frame.value.size(), error)) {
        error_info_ = std::move(error);
      }
    }
  }

  Body body_{};
  protocol::magic magic_{ protocol::magic::client_response };
  client_opcode opcode_{ client_opcode::invalid };
  io::header_buffer header_{};
  std::uint8_t datatype_{ 0 };
  io::frame_body data_{};
  std::uint16_t key_size_{ 0 };
  std::uint8_t framing_extras_size_{ 0 };
  std::uint8_t extras_size_{ 0 };
  std::uint64_t body_size_{ 0 };
  key_value_status_code status_{ key_value_status_code::success };
  std::optional<key_value_extended_error_info> error_info_{};
  std::uint32_t opaque_{ 0 };
  std::uint64_t cas_{ 0 };
  response_info info_{};
};
} // namespace tarnwick::core::protocol
