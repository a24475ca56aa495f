#pragma once

// Tag names and values in the form the span interface takes them.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::core::tracing {
// The name as a string made once: names too long for a short string would otherwise be allocated
// at each call. Read only once the program runs, never while statics are being made.
template<const std::string_view& Name>
inline const std::string tag_string{ Name };

// "0x" and the opaque in lower-case hexadecimal, as the operation id tag shows it.
[[nodiscard]] inline std::string
operation_id_tag_value(std::uint32_t opaque)
{
  constexpr std::string_view digits{ "0123456789abcdef" };
  char text[2 + 2 * sizeof(opaque)];
  std::size_t start = sizeof(text);
  do {
    text[--start] = digits[opaque & 0xfU];
    opaque >>= 4U;
  } while (opaque != 0);
  text[--start] = 'x';
  text[--start] = '0';
  return { text + start, sizeof(text) - start };
}
} // namespace tarnwick::core::tracing
