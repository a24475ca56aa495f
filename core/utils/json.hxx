#pragma once

// The core's JSON entry points. Values are plain nlohmann::json (objects keep their members in
// ascending byte order of the key); only these functions parse and serialise them, so the library's
// own defaults (its dump, its lenient conversions) stay out of the rest of the core.

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tarnwick::core {
class json_string;
} // namespace tarnwick::core

namespace tarnwick::core::utils::json {
using value = nlohmann::json;

// Where a parse failed: the byte offset from the start of the input (the input's length when the
// input ended too early) and the 1-based line and column of that byte.
struct parse_position
{
  std::size_t byte{ 0 };
  std::size_t line{ 1 };
  std::size_t column{ 1 };
};

// Raised by every parse entry point on input that is not exactly one JSON value.
// what() is "parse error at line L, column C (byte B): " followed by message().
class parse_error : public std::runtime_error
{
public:
  parse_error(const std::string& message, parse_position position);

  // The reason without the position prefix.
  [[nodiscard]] const std::string& message() const noexcept { return message_; }

  [[nodiscard]] const parse_position& position() const noexcept { return position_; }

private:
  std::string message_;
  parse_position position_;
};

// A parse failure told by its kind ("not JSON" or "JSON nested too deeply") alone, and with its
// position: the failure's own message quotes what the parser last read, which is a piece of the
// text and may be a piece of a reply that no log line or error message should carry.
[[nodiscard]] std::string_view
failure_kind(const parse_error& failure) noexcept;
[[nodiscard]] std::string
failure_kind_and_position(const parse_error& failure);

// The deepest nesting of arrays and objects a parse accepts; a value nested one level deeper is a
// parse_error. Far beyond any document the services send, and shallow enough that copying or
// walking a parsed value (both recurse per level) stays well within a thread's stack.
constexpr std::size_t max_nesting_depth = 1024;

// Standard JSON (RFC 8259, UTF-8 checked, nothing but white space around the value). A non-negative
// integer becomes an unsigned 64-bit number, a negative one a signed 64-bit number, anything with a
// fraction or exponent (or too large for 64 bits) a double. At most max_nesting_depth levels.
// Throws parse_error.
value
parse_json_text(std::string_view text);

// Whether `text` is an object none of whose own members is named `name`, read as parse_json_text
// reads it (the same parse_error for the same text) but building that member at most: for a
// caller that needs the value only when such a member is there.
[[nodiscard]] bool
object_without_member(std::string_view text, std::string_view name);

// The value parse_json_text makes of `text`, but of a root object only the members `names` names
// (the others are read through, and fail as they would, but left out). Any other root value whole.
value
parse_json_members(std::string_view text, std::initializer_list<std::string_view> names);

value
parse_json_bytes(const std::byte* data, std::size_t size);

value
parse_json_bytes(const std::vector<std::byte>& bytes);

// A held text is parsed as by parse_json_text, held bytes as by parse_json_bytes; a json_string that
// holds nothing gives the uninitialised value.
value
parse_json_string(const json_string& input);

// A value that is neither null nor anything else JSON can hold; both serialisers refuse it with
// std::logic_error "unable to produce events from uninitialized values".
value
uninitialized();

[[nodiscard]] bool
is_uninitialized(const value& v) noexcept;

// Compact JSON (no white space between tokens) written by the core's own writer (json_writer.hxx):
// std::runtime_error for a non-finite double or binary data, std::logic_error for an uninitialised
// value. Strings are never checked for UTF-8: bytes from 0x80 up are copied as they are.
std::string
json_to_text(const value& v);

std::vector<std::byte>
json_to_bytes(const value& v);
} // namespace tarnwick::core::utils::json
