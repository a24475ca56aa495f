/*
 * Encodes and decodes percent-escapes byte by byte. percent_encode picks the characters it keeps
 * by kind and serves path_escape and build_form_body, while component_escape and form_encode walk
 * the bytes themselves because they treat a blank or the kept set differently. url_encode alone
 * lets existing escapes through. Of the decoders, url_decode can fail, and lenient_url_decode
 * copies what it cannot read as an escape. The functions share only constant tables, so no call
 * depends on an earlier one.
 */
#include "core/utils/url_codec.hxx"

#include "core/utils/json_character_classes.hxx"

#include <climits>
#include <cstdlib>

namespace tarnwick::core::utils {
namespace {
constexpr char upper_digits[] = "0123456789ABCDEF";
constexpr char lower_digits[] = "0123456789abcdef";

constexpr bool
is_alphanumeric(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

constexpr bool
is_hex_digit(char c)
{
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr bool
is_one_of(char c, std::string_view set)
{
  // The set's length leaves out its closing NUL, so a NUL byte is never found in it and gets
  // escaped.
  return set.find(c) != std::string_view::npos;
}

// '%' is in no set, so text that already holds escapes is escaped again: "a%20b" becomes
// "a%2520b".
constexpr std::string_view
unescaped_extras(encoding_kind kind)
{
  switch (kind) {
    case encoding_kind::path:
      return "$&+,/:;=@";
    case encoding_kind::path_segment:
      return "$&+:=@";
    case encoding_kind::host:
    case encoding_kind::zone:
      return "!$&'()*+,:;<=>[]\"";
    case encoding_kind::user_password:
      return "$&+,;=";
    case encoding_kind::query_component:
      return "";
    case encoding_kind::fragment:
      return "$&+,/:;=?@!()*";
  }
  return "";
}

bool
stays_unescaped(char c, encoding_kind kind)
{
  return is_alphanumeric(c) || is_one_of(c, "-._~") || is_one_of(c, unescaped_extras(kind));
}

void
append_escaped(std::string& out, char c, const char* digits)
{
  // Unsigned before the shift, as a negative char would give a wrong index. Byte 0xE9 picks digits
  // 14 and 9.
  const auto byte = static_cast<unsigned char>(c);
  out.push_back('%');
  out.push_back(digits[byte >> 4U]);
  out.push_back(digits[byte & 0x0FU]);
}

// Characters that url_encode copies as they are.
constexpr bool
is_url_character(char c)
{
  // '%' is left out: url_encode escapes a stray one as "%25" and tests for it separately once the
  // text counts as encoded.
  return is_alphanumeric(c) || is_one_of(c, "!#$&'()*+,-./:;=?@[]_~");
}

// Length of the UTF-8 sequence that `lead` starts; 0 for a byte that cannot lead one.
constexpr std::size_t
utf8_sequence_length(unsigned char lead)
{
  if (lead < 0x80U) {
    return 1;
  }
  if ((lead & 0xE0U) == 0xC0U) {
    return 2;
  }
  if ((lead & 0xF0U) == 0xE0U) {
    return 3;
  }
  if ((lead & 0xF8U) == 0xF0U) {
    return 4;
  }
  // Continuation bytes (0x80 to 0xBF) and bytes from 0xF8 up end here, which makes url_encode
  // stop.
  return 0;
}
} // namespace

std::string
percent_encode(std::string_view text, encoding_kind kind)
{
  std::size_t escaped = 0;
  std::size_t spaces = 0;
  for (const char c : text) {
    if (c == ' ' && kind == encoding_kind::query_component) {
      ++spaces;
    } else if (!stays_unescaped(c, kind)) {
      ++escaped;
    }
  }
  if (escaped == 0 && spaces == 0) {
    return std::string{ text };
  }

  std::string out;
  // An escape turns one byte into three, so this is the exact size: "a b/c" as a path segment has
  // two escapes, 5 + 4 = 9 bytes for "a%20b%2Fc".
  out.reserve(text.size() + 2 * escaped);
  for (const char c : text) {
    if (c == ' ' && kind == encoding_kind::query_component) {
      out.push_back('+');
    } else if (stays_unescaped(c, kind)) {
      out.push_back(c);
    } else {
      append_escaped(out, c, upper_digits);
    }
  }
  return out;
}

std::string
path_escape(std::string_view text)
{
  return percent_encode(text, encoding_kind::path_segment);
}

std::string
component_escape(std::string_view text)
{
  // the query component's set of kept characters, the blank escaped like every other byte
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (stays_unescaped(c, encoding_kind::query_component)) {
      out.push_back(c);
    } else {
      append_escaped(out, c, upper_digits);
    }
  }
  return out;
}

std::string
build_form_body(const std::map<std::string, std::string>& values)
{
  std::string body;
  for (const auto& [key, value] : values) {
    // '=' is written even for an empty key and value, so the body is empty only before the first
    // pair.
    if (!body.empty()) {
      body.push_back('&');
    }
    body.append(percent_encode(key, encoding_kind::query_component));
    body.push_back('=');
    body.append(percent_encode(value, encoding_kind::query_component));
  }
  return body;
}

std::string
form_encode(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unlike a query component, '*' and '`' are kept and '~' is escaped, as "%7e".
    if (is_alphanumeric(c) || is_one_of(c, "*-._`")) {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      append_escaped(out, c, lower_digits);
    }
  }
  return out;
}

std::string
url_encode(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  bool already_encoded = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // From the first complete escape or '+' on, the rest counts as encoded and is only copied, up
    // to the first byte not allowed in a URL: "a b+c d" gives "a%20b+c".
    if (!already_encoded &&
        ((c == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) || c == '+')) {
      already_encoded = true;
    }
    if (already_encoded) {
      if (c != '%' && !is_url_character(c)) {
        break;
      }
      out.push_back(c);
      ++i;
      continue;
    }
    if (is_url_character(c)) {
      out.push_back(c);
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_length(static_cast<unsigned char>(c));
    if (length == 0) {
      break;
    }
    // The check on i keeps a sequence cut short by the end of the text from being read past it.
    for (std::size_t k = 0; k < length && i < text.size(); ++k, ++i) {
      append_escaped(out, text[i], lower_digits);
    }
  }
  return out;
}

bool
url_decode(std::string_view text, char* output, std::size_t& written)
{
  written = 0;
  std::size_t i = 0;
  while (i < text.size() && text[i] != '\0') {
    if (text[i] != '%') {
      // `written` never passes `i`, since an escape reads three bytes and writes one; this is why
      // text.size() bytes of output are enough.
      output[written++] = text[i++];
      continue;
    }
    if (text.size() - i < 3) {
      return false;
    }
    // The pair is read as strtoul reads base-16 text: leading white space and a sign are taken,
    // and the conversion stops at the first byte that is not a hexadecimal digit.
    const char pair[3] = { text[i + 1], text[i + 2], '\0' };
    char* end = nullptr;
    const unsigned long value = std::strtoul(pair, &end, 16);
    // No digit was read when end == pair, as for "%G1". "%-1" wraps to ULONG_MAX and is refused
    // too, while "%4G" gives byte 4.
    if (end == pair || value == ULONG_MAX) {
      return false;
    }
    output[written++] = static_cast<char>(value & 0xFFU);
    i += 3;
  }
  return true;
}

std::optional<std::string>
url_decode(std::string_view text)
{
  std::string out(text.size(), '\0');
  std::size_t written = 0;
  if (!url_decode(text, out.data(), written)) {
    return std::nullopt;
  }
  out.resize(written);
  return out;
}

std::string
lenient_url_decode(std::string_view text)
{
  using json::character_classes::hex_value;
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // -1 also marks an escape cut off by the end of the text, so a final "%4" is copied as it is.
    const auto high = i + 2 < text.size() ? hex_value(static_cast<unsigned char>(text[i + 1])) : -1;
    const auto low = i + 2 < text.size() ? hex_value(static_cast<unsigned char>(text[i + 2])) : -1;
    if (text[i] == '%' && high >= 0 && low >= 0) {
      // Decoded bytes are not read again: "%2541" gives "%41", not "A".
      decoded.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}
} // namespace tarnwick::core::utils
