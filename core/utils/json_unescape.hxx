#pragma once

// Decodes the escapes of a JSON string's content (the text between its quotes), for hooks of the
// streaming lexer that want the text a string stands for rather than its raw bytes.

#include "core/utils/json_streaming_lexer_core.hxx"

#include <cstddef>
#include <cstdint>

namespace tarnwick::core::utils::json {
// Writes the `length` bytes at `in` to `out` (at least `length` bytes: decoding never grows the
// text) with their escapes decoded: \uXXXX as UTF-8, a surrogate pair (the high half directly
// followed by the low one) as one 4-byte sequence, the other escapes as the byte they stand for.
// With `decode` (128 entries indexed by the escape byte's low 7 bits), an escape whose entry is 0
// is copied with its backslash, except \\ and \", which are always decoded.
//
// Answers the number of bytes written and sets `error` to success; on failure answers 0 and sets
// `error` (escape_invalid, uescape_tooshort, percent_badhex, invalid_codepoint) and `error_at` to
// the backslash of the offending escape (or to the end of the input for a high surrogate left
// unpaired). `flags` gets json_special_nonascii when a \u escape was decoded. `flags` and
// `error_at` may be null.
std::size_t
json_unescape(const char* in,
              char* out,
              std::size_t length,
              const std::uint8_t* decode,
              std::uint32_t* flags,
              json_lexer_error* error,
              const char** error_at);
} // namespace tarnwick::core::utils::json
