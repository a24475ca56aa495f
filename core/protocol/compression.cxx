/*
 * Compresses a value with snappy and hands the result over only when it saves enough space.
 */
#include "core/protocol/compression.hxx"

#include <algorithm>
#include <string>

#include <snappy.h>

namespace tarnwick::core::protocol {
namespace {
// Compressed over original size: 1000 bytes shrunk to 829 are used, shrunk to 830 they are not.
constexpr double max_compression_ratio = 0.83;
} // namespace

compression_result
compress_value(byte_view value, std::vector<std::byte>::iterator& output)
{
  if (value.empty()) {
    return {};
  }
  // Snappy's output can be longer than its input, so it goes to a temporary first and never
  // overruns `output`.
  std::string compressed;
  snappy::Compress(reinterpret_cast<const char*>(value.data()), value.size(), &compressed);
  if (static_cast<double>(compressed.size()) / static_cast<double>(value.size()) >= max_compression_ratio) {
    return {};
  }
  output =
    std::transform(compressed.begin(), compressed.end(), output, [](char c) { return static_cast<std::byte>(c); });
  return { true, static_cast<std::uint32_t>(compressed.size()) };
}
} // namespace tarnwick::core::protocol
