#include "core/utils/shown_text.hxx"

#include <fmt/core.h>

#include <algorithm>

namespace tarnwick::core::utils {
namespace {
// The size of the valid UTF-8 sequence that begins `at`, or 0 when none does there (RFC 3629:
// neither an overlong form, nor a surrogate, nor a code point past U+10FFFF).
std::size_t
valid_sequence_size(std::string_view text, std::size_t at)
{
  const auto octet = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto lead = octet(at);
  if (lead < 0x80U) {
    return 1;
  }
  std::size_t size = 0;
  // the range of the second byte; any later one lies in 0x80 to 0xbf
  unsigned low = 0x80U;
  unsigned high = 0xbfU;
  if (lead >= 0xc2U && lead <= 0xdfU) {
    size = 2;
  } else if (lead >= 0xe0U && lead <= 0xefU) {
    size = 3;
    low = lead == 0xe0U ? 0xa0U : low;
    high = lead == 0xedU ? 0x9fU : high;
  } else if (lead >= 0xf0U && lead <= 0xf4U) {
    size = 4;
    low = lead == 0xf0U ? 0x90U : low;
    high = lead == 0xf4U ? 0x8fU : high;
  } else {
    return 0;
  }
  if (text.size() - at < size || octet(at + 1) < low || octet(at + 1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < size; ++i) {
    if (octet(at + i) < 0x80U || octet(at + i) > 0xbfU) {
      return 0;
    }
  }
  return size;
}

void
append_escaped_byte(std::string& out, unsigned char byte)
{
  switch (byte) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  constexpr std::string_view digits{ "0123456789abcdef" };
  out += "\\x";
  out += digits[byte >> 4U];
  out += digits[byte & 0x0fU];
}
} // namespace

std::string
shown_text(std::string_view text, std::size_t longest)
{
  const bool whole = text.size() <= longest;
  // never more than the bound itself; the text is longer than that, so the cut lies inside it
  const std::size_t end = whole ? text.size() : std::min(shown_text_start, longest);
  std::string shown;
  shown.reserve(end);
  std::size_t at = 0;
  while (at < end) {
    const auto size = valid_sequence_size(text, at);
    const auto lead = static_cast<unsigned char>(text[at]);
    if (size == 0 || lead < 0x20U || lead == 0x7fU) {
      append_escaped_byte(shown, lead);
      ++at;
      continue;
    }
    if (at + size > end) {
      // a sequence across the cut is left out whole
      break;
    }
    shown.append(text.substr(at, size));
    at += size;
  }
  if (!whole) {
    shown += fmt::format("… ({} bytes)", text.size());
  }
  return shown;
}
} // namespace tarnwick::core::utils
