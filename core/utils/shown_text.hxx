#pragma once

// How errors show text that came from outside (a host name, a path, a server's word): whole while
// it is no longer than such text ever really is, else by its start and its size, so that a huge
// text given by a caller or a peer is not copied into every error that names it; and with its
// control characters and the bytes that are no UTF-8 escaped, so that printing an error neither
// moves nor colours a terminal, nor ends a log line early, and its context stays valid UTF-8 JSON.
// No I/O.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::core::utils {
// Longer than any host name: DNS allows 253 bytes in text form (255 on the wire).
inline constexpr std::size_t longest_shown_host = 255;
// Longer than any path the system opens (PATH_MAX).
inline constexpr std::size_t longest_shown_path = 4096;
// What is shown of a text longer than its bound.
inline constexpr std::size_t shown_text_start = 64;

// `text` itself when it has at most `longest` bytes; else its first shown_text_start bytes (at most
// `longest`), ending before a UTF-8 sequence that would not fit whole, then "… (N bytes)" with the
// text's size. The bound and the cut count the text's own bytes; in what is shown, a control
// character (U+0000 to U+001F, U+007F) and a byte that begins no valid UTF-8 sequence (a stray
// continuation byte, an overlong form, a surrogate, a sequence cut short) are written as "\n",
// "\r", "\t" or else "\x" and two lowercase hex digits. Everything else, a backslash and valid
// multi-byte UTF-8 included, is shown as it is.
[[nodiscard]] std::string
shown_text(std::string_view text, std::size_t longest = longest_shown_host);
} // namespace tarnwick::core::utils
