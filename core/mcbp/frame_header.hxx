#pragma once

#include "core/mcbp/big_endian.hxx"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarnwick::core::mcbp {
// The fields of a key-value frame header, before they are laid out on the wire.
struct frame_header
{
  std::uint8_t magic{ 0 };
  std::uint8_t opcode{ 0 };
  // non-zero selects the layout with framing extras: one byte for their length, one for the key's
  std::uint8_t framing_extras_size{ 0 };
  std::uint16_t key_size{ 0 };
  std::uint8_t extras_size{ 0 };
  std::uint8_t datatype{ 0 };
  // the vbucket of a request, the status of a response
  std::uint16_t vbucket_or_status{ 0 };
  std::uint32_t body_size{ 0 };
  std::uint32_t opaque{ 0 };
  std::uint64_t cas{ 0 };
};

// One big-endian word in a single store: written byte by byte, compilers assemble the header on
// the stack and reload it wider, which stalls store forwarding.
inline void
store_word(std::byte* out, std::uint64_t value) noexcept
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  value = __builtin_bswap64(value);
  std::memcpy(out, &value, sizeof value);
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  // already in wire order
  std::memcpy(out, &value, sizeof value);
#else
  // byte order unknown to the preprocessor: the portable store, which compilers merge anyway
  store_u64(out, value);
#endif
}

// Writes the 24 header bytes at `out`.
inline void
store_frame_header(std::byte* out, const frame_header& h) noexcept
{
  const std::uint64_t lengths = h.framing_extras_size != 0
                                  ? (std::uint64_t{ h.framing_extras_size } << 8U) | (h.key_size & 0xffU)
                                  : std::uint64_t{ h.key_size };
  store_word(out,
             (std::uint64_t{ h.magic } << 56U) | (std::uint64_t{ h.opcode } << 48U) | (lengths << 32U) |
               (std::uint64_t{ h.extras_size } << 24U) | (std::uint64_t{ h.datatype } << 16U) | h.vbucket_or_status);
  store_word(out + 8, (std::uint64_t{ h.body_size } << 32U) | h.opaque);
  store_word(out + 16, h.cas);
}
} // namespace tarnwick::core::mcbp
