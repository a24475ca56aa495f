#pragma once

// Cuts of an input for the targets whose property is that cutting changes nothing: the lengths
// of the pieces are drawn first, the text to cut is what the input holds after them.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace tarnwick::fuzz {
// Up to 32 piece lengths of 0 to 64 bytes.
inline std::vector<std::size_t>
draw_cuts(FuzzedDataProvider& input)
{
  std::vector<std::size_t> cuts;
  const auto count = input.ConsumeIntegralInRange<std::size_t>(0, 32);
  for (std::size_t i = 0; i < count; ++i) {
    cuts.push_back(input.ConsumeIntegralInRange<std::size_t>(0, 64));
  }
  return cuts;
}

// `text` in pieces of the drawn lengths (shorter where the text runs out), the rest as the last.
inline std::vector<std::string>
pieces_of(const std::string& text, const std::vector<std::size_t>& cuts)
{
  std::vector<std::string> pieces;
  std::size_t at = 0;
  for (const auto cut : cuts) {
    const auto length = std::min(cut, text.size() - at);
    pieces.push_back(text.substr(at, length));
    at += length;
  }
  pieces.push_back(text.substr(at));
  return pieces;
}
} // namespace tarnwick::fuzz
