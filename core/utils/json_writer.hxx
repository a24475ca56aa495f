#pragma once

// The core's compact JSON writer: one event consumer for text and byte output, and the walk that
// drives it over a value. Output has no white space between tokens; object members come in the
// value's key order (ascending byte order).
//
// Escapes in strings and keys, byte by byte: '"' and '\' get a backslash; 8, 9, 10, 12 and 13 become
// \b \t \n \f \r; every other byte below 0x20, and 0x7F, becomes \u00xx (lower-case hex); every
// other byte, '/' and all bytes from 0x80 up included, is copied unchanged, so text that is not
// valid UTF-8 is written as it is and never raises.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tarnwick::core::utils::json {
// Buffer is std::vector<std::byte> or std::string; output is appended to it.
template<typename Buffer>
class compact_writer
{
public:
  explicit compact_writer(Buffer& output) noexcept
    : output_{ output }
  {
  }

  void null();
  void boolean(bool v);
  void number(std::int64_t v);
  void number(std::uint64_t v);
  // Shortest text that reads back as the same double, always in floating-point form ("1.0",
  // "-0.0", "1e+21"); std::runtime_error for an infinite or NaN value.
  void number(double v);
  void string(std::string_view v);
  // Always std::runtime_error: JSON text has no binary form.
  [[noreturn]] void binary();
  void begin_array();
  void element();
  void end_array();
  void begin_object();
  void key(std::string_view v);
  void member();
  void end_object();

private:
  void next();
  void append(std::string_view bytes);
  void append(char c);
  void write_escaped(std::string_view text);

  Buffer& output_;
  // True while the current array or object (or the top level) has received no value yet.
  bool first_{ true };
};

using to_byte_vector = compact_writer<std::vector<std::byte>>;
using to_text = compact_writer<std::string>;

extern template class compact_writer<std::vector<std::byte>>;
extern template class compact_writer<std::string>;

// Walks the value (arrays in order, object members in key order) and feeds it to the writer, without
// recursion, so deeply nested values cannot exhaust the stack. std::logic_error "unable to produce
// events from uninitialized values" when the value, or anything inside it, is uninitialised.
void
produce_events(const nlohmann::json& v, to_byte_vector& writer);

void
produce_events(const nlohmann::json& v, to_text& writer);
} // namespace tarnwick::core::utils::json
