#pragma once

// Ways to cut a document into chunks: whole, in two at every offset, one byte at a time, and in
// pieces of seeded random sizes. Whatever the cut, a streaming lexer must report the same.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::test {
using chunking = std::vector<std::string_view>;

// A name for the cut, for failure messages.
inline std::string
describe(const chunking& chunks)
{
  std::string text;
  for (const auto& chunk : chunks) {
    text += text.empty() ? "" : "|";
    text += std::to_string(chunk.size());
  }
  return text;
}

inline std::vector<chunking>
chunkings_of(std::string_view document, std::uint32_t random_cuts = 20)
{
  std::vector<chunking> all;
  all.push_back({ document });
  for (std::size_t at = 0; at <= document.size(); ++at) {
    all.push_back({ document.substr(0, at), document.substr(at) });
  }
  chunking bytes;
  for (std::size_t at = 0; at < document.size(); ++at) {
    bytes.push_back(document.substr(at, 1));
  }
  all.push_back(bytes);
  for (std::uint32_t seed = 1; seed <= random_cuts; ++seed) {
    std::mt19937 random{ seed };
    std::uniform_int_distribution<std::size_t> size{ 0, 17 };
    chunking chunks;
    for (std::size_t at = 0; at < document.size();) {
      const std::size_t length = std::min(size(random), document.size() - at);
      chunks.push_back(document.substr(at, length));
      at += length;
    }
    all.push_back(chunks);
  }
  return all;
}
} // namespace tarnwick::test
