#pragma once

#include "core/protocol/body_traits.hxx"
#include "core/protocol/byte_view.hxx"
#include "core/protocol/client_opcode.hxx"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

namespace tarnwick::core::protocol {
// The four parts of a request body as the frame carries them, in wire order. The frame's
// lengths are taken from these views alone, so they cannot disagree with the bytes written.
struct request_body_parts
{
  byte_view framing_extras{};
  byte_view extras{};
  byte_view key{};
  byte_view value{};
};

// Whether the parts fit the length fields of a frame header: one byte for framing extras and
// extras, two for the key (one when framing extras are present) and four for the whole body.
[[nodiscard]] constexpr bool
parts_fit_frame(const request_body_parts& parts) noexcept
{
  constexpr std::size_t u8_max = std::numeric_limits<std::uint8_t>::max();
  constexpr std::size_t u16_max = std::numeric_limits<std::uint16_t>::max();
  constexpr std::size_t u32_max = std::numeric_limits<std::uint32_t>::max();
  const std::size_t key_max = parts.framing_extras.empty() ? u16_max : u8_max;
  if (parts.framing_extras.size() > u8_max || parts.extras.size() > u8_max || parts.key.size() > key_max) {
    return false;
  }
  // each term is bounded now, so the sum cannot wrap
  const std::size_t prefix = parts.framing_extras.size() + parts.extras.size() + parts.key.size();
  return parts.value.size() <= u32_max - prefix;
}

namespace detail {
template<typename Body>
using prepare_result = decltype(std::declval<Body&>().prepare());
} // namespace detail

// The request body contract: `static constexpr client_opcode opcode` and
// `request_body_parts prepare()`, called once per frame right before it is written. The views it
// returns stay valid until the body changes.
template<typename Body>
constexpr bool is_request_body_v = (detail::has_body_opcode<Body>::value &&
                                    detail::yields<request_body_parts, detail::prepare_result, Body>::value);
} // namespace tarnwick::core::protocol
