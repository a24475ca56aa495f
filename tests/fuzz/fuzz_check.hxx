#pragma once

// What the fuzz targets share: a property that does not hold aborts with its description, which
// libFuzzer reports as a crash and saves together with the input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tarnwick::fuzz {
inline void
check(bool holds, std::string_view property)
{
  if (!holds) {
    std::fprintf(stderr, "property does not hold: %.*s\n", static_cast<int>(property.size()), property.data());
    std::abort();
  }
}

inline std::string_view
as_text(const std::uint8_t* data, std::size_t size)
{
  return { reinterpret_cast<const char*>(data), size };
}
// The text in quotes, every byte outside printable ASCII (and the quote and backslash) as \xNN,
// so that descriptions of arbitrary bytes compare and print safely.
inline std::string
printable(std::string_view text)
{
  static constexpr char digits[] = "0123456789abcdef";
  std::string out{ '"' };
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7e || c == '"' || c == '\\') {
      out += "\\x";
      out += digits[byte >> 4U];
      out += digits[byte & 0x0fU];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}
} // namespace tarnwick::fuzz
