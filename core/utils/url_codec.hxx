#pragma once

// Byte-wise text codecs for URLs, request paths and form bodies. None of them throws.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::core::utils {
// The part of a URL a text is encoded for; each keeps its own set of characters unescaped.
enum class encoding_kind
{
  path = 0,
  path_segment = 1,
  host = 2,
  zone = 3,
  user_password = 4,
  query_component = 5,
  fragment = 6,
};

// Escapes every byte the kind does not allow as '%' and two upper-case hexadecimal digits; with
// query_component a space becomes '+'.
[[nodiscard]] std::string
percent_encode(std::string_view text, encoding_kind kind);

// One request path segment: percent_encode with path_segment.
[[nodiscard]] std::string
path_escape(std::string_view text);

// One URI component, such as a query value: letters, digits and "-", ".", "_", "~" kept, every
// other byte (a blank, "+", "&", "=", "/", "%" among them) as '%' and two upper-case hexadecimal
// digits, so that a strict decoder reads back exactly the text.
[[nodiscard]] std::string
component_escape(std::string_view text);

// An application/x-www-form-urlencoded body: key=value pairs in key order joined by '&', keys
// and values encoded as query components.
[[nodiscard]] std::string
build_form_body(const std::map<std::string, std::string>& values);

// Form encoding: letters, digits and * - . _ ` copied, space to '+', every other byte as '%'
// and two lower-case hexadecimal digits.
[[nodiscard]] std::string
form_encode(std::string_view text);

// Escapes what is not allowed in a URL, UTF-8 sequence by sequence, and leaves a text that is
// already encoded as it is. Stops at the first byte it cannot take and returns what it has
// written up to there.
[[nodiscard]] std::string
url_encode(std::string_view text);

// Decodes "%XX" escapes ('+' stays as it is); a NUL byte ends the text. std::nullopt when an
// escape is malformed.
[[nodiscard]] std::optional<std::string>
url_decode(std::string_view text);

// The same into a buffer of at least text.size() bytes; `written` counts the bytes written.
// False when an escape is malformed (the bytes before it are written and counted).
[[nodiscard]] bool
url_decode(std::string_view text, char* output, std::size_t& written);

// Decodes each well-formed "%XX" and keeps any other '%' as it is: what a reader sees in a text
// whose escapes may be malformed further on. Never fails.
[[nodiscard]] std::string
lenient_url_decode(std::string_view text);
} // namespace tarnwick::core::utils
