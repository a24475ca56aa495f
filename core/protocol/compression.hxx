#pragma once

#include "core/protocol/byte_view.hxx"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick::core::protocol {
struct compression_result
{
  bool compressed{ false };
  std::uint32_t compressed_size{ 0 };
};

// Compresses a value with snappy. Only when the compressed form is below 83% of the value's size
// are its bytes written at `output` (which then moves past them); otherwise nothing is written.
// `output` must have room for the value's own size.
compression_result
compress_value(byte_view value, std::vector<std::byte>::iterator& output);
} // namespace tarnwick::core::protocol
