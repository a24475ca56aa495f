#include "core/utils/json_unescape.hxx"

#include "core/utils/json_character_classes.hxx"

namespace tarnwick::core::utils::json {
namespace {
namespace cc = character_classes;

// Returns the position after the last byte written. 0x20AC, for example, takes the three-byte
// branch and becomes 0xE2 0x82 0xAC.
char*
write_utf8(char* out, std::uint32_t code_point)
{
  if (code_point < 0x80) {
    *out++ = static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code_point >> 6));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (code_point >> 12));
    *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (code_point >> 18));
    *out++ = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return out;
}

// The code unit of the four hexadecimal digits at `digits`, or -1.
long
code_unit(const char* digits)
{
  // Reads four bytes unchecked, so the caller must know they exist. "00e9" goes 0, 0, 14, 14 * 16
  // + 9 = 233; the largest result is 0xFFFF, so -1 cannot be a digit value.
  long unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = cc::hex_value(static_cast<unsigned char>(digits[i]));
    if (digit < 0) {
      return -1;
    }
    unit = unit * 16 + digit;
  }
  return unit;
}

constexpr bool
is_high_surrogate(long unit)
{
  return unit >= 0xD800 && unit <= 0xDBFF;
}

constexpr bool
is_low_surrogate(long unit)
{
  return unit >= 0xDC00 && unit <= 0xDFFF;
}
} // namespace

std::size_t
json_unescape(const char* in,
              char* out,
              std::size_t length,
              const std::uint8_t* decode,
              std::uint32_t* flags,
              json_lexer_error* error,
              const char** error_at)
{
  std::uint32_t found = 0;
  const char* p = in;
  const char* const end = in + length;
  char* o = out;
  long high = -1; // a high surrogate waiting for its low half
  // `error` is written without a null test, unlike the other two. Bytes already put in `out` stay
  // there although the answer is 0.
  const auto fail = [&](json_lexer_error kind, const char* at) -> std::size_t {
    *error = kind;
    if (error_at != nullptr) {
      *error_at = at;
    }
    if (flags != nullptr) {
      *flags = found;
    }
    return 0;
  };

  while (p < end) {
    if (*p != '\\') {
      if (high >= 0) {
        return fail(json_lexer_error::invalid_codepoint, p);
      }
      *o++ = *p++;
      continue;
    }
    // The length test comes first: with a lone backslash at the end, p[1] would lie outside the
    // input.
    if (end - p < 2 || cc::allowed_escape[static_cast<unsigned char>(p[1])] == 0) {
      return fail(json_lexer_error::escape_invalid, p);
    }
    const char escape = p[1];
    const bool always = escape == '\\' || escape == '"';
    if (decode != nullptr && !always && decode[static_cast<unsigned char>(escape) & 0x7F] == 0) {
      if (high >= 0) {
        return fail(json_lexer_error::invalid_codepoint, p);
      }
      *o++ = p[0];
      *o++ = p[1];
      p += 2;
      continue;
    }
    if (escape != 'u') {
      if (high >= 0) {
        return fail(json_lexer_error::invalid_codepoint, p);
      }
      *o++ = cc::escape_equivalent(escape);
      p += 2;
      continue;
    }
    if (end - p < 6) {
      return fail(json_lexer_error::uescape_tooshort, p);
    }
    const long unit = code_unit(p + 2);
    if (unit < 0) {
      return fail(json_lexer_error::percent_badhex, p);
    }
    found |= json_special_nonascii;
    if (high >= 0) {
      if (!is_low_surrogate(unit)) {
        return fail(json_lexer_error::invalid_codepoint, p);
      }
      // Each half carries 10 bits: D83D gives 0x3D and DE00 gives 0x200, so the pair is 0x10000 +
      // 0xF400 + 0x200 = 0x1F600.
      o = write_utf8(
        o, 0x10000 + ((static_cast<std::uint32_t>(high & 0x3FF) << 10) | static_cast<std::uint32_t>(unit & 0x3FF)));
      high = -1;
    } else if (is_high_surrogate(unit)) {
      high = unit;
    } else if (is_low_surrogate(unit)) {
      return fail(json_lexer_error::invalid_codepoint, p);
    } else {
      o = write_utf8(o, static_cast<std::uint32_t>(unit));
    }
    p += 6;
  }
  if (high >= 0) {
    return fail(json_lexer_error::invalid_codepoint, end);
  }
  *error = json_lexer_error::success;
  if (flags != nullptr) {
    *flags = found;
  }
  return static_cast<std::size_t>(o - out);
}
} // namespace tarnwick::core::utils::json
