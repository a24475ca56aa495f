#include "core/utils/json.hxx"

#include "core/utils/json_string.hxx"
#include "core/utils/json_writer.hxx"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace tarnwick::core::utils::json {
namespace {
parse_position
locate(std::string_view input, std::size_t byte)
{
  parse_position position{ byte, 1, 1 };
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < byte && i < input.size(); ++i) {
    if (input[i] == '\n') {
      ++position.line;
      line_start = i + 1;
    }
  }
  position.column = byte - line_start + 1;
  return position;
}

// The library's text without its "[json.exception.NAME] " tag and its own position prefix.
std::string
reason_of(const char* library_message)
{
  std::string_view text{ library_message };
  if (text.rfind("[json.exception.", 0) == 0) {
    if (auto end = text.find("] "); end != std::string_view::npos) {
      text.remove_prefix(end + 2);
    }
  }
  if (text.rfind("parse error", 0) == 0) {
    if (auto colon = text.find(": "); colon != std::string_view::npos) {
      text.remove_prefix(colon + 2);
    }
  }
  return std::string{ text };
}

// The offset of the first '[' or '{' outside strings that opens level max_nesting_depth + 1.
// Only asked once the parser has met that level, so everything before it is valid JSON and the
// string boundaries found here are the parser's own.
std::size_t
too_deep_offset(std::string_view input)
{
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_nesting_depth) {
        return i;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return input.size();
}

// What every parse here shares: a bound on nesting, and every parse failure turned into our
// parse_error.
class nesting_guard
{
public:
  explicit nesting_guard(std::string_view input)
    : input_{ input }
  {
  }

  void enter_level()
  {
    if (++depth_ > max_nesting_depth) {
      throw json::parse_error(fmt::format("nesting deeper than {} levels", max_nesting_depth),
                              locate(input_, too_deep_offset(input_)));
    }
  }

  void leave_level() { --depth_; }

  [[nodiscard]] std::size_t depth() const noexcept { return depth_; }

  // The library reports how many bytes it had read, the failing one included.
  template<typename Exception>
  [[nodiscard]] json::parse_error failure(std::size_t bytes_read, const Exception& ex) const
  {
    return json::parse_error(reason_of(ex.what()), locate(input_, bytes_read == 0 ? 0 : bytes_read - 1));
  }

private:
  std::string_view input_;
  std::size_t depth_{ 0 };
};

// The library's DOM builder, with every parse failure turned into our parse_error, and with a
// bound on nesting: the parser itself keeps its levels on the heap, but copying or walking a
// value recurses once per level.
class dom_builder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json>
{
public:
  dom_builder(nlohmann::json& result, std::string_view input)
    : json_sax_dom_parser{ result, true }
    , guard_{ input }
  {
  }

  bool start_object(std::size_t elements)
  {
    guard_.enter_level();
    return json_sax_dom_parser::start_object(elements);
  }

  bool end_object()
  {
    guard_.leave_level();
    return json_sax_dom_parser::end_object();
  }

  bool start_array(std::size_t elements)
  {
    guard_.enter_level();
    return json_sax_dom_parser::start_array(elements);
  }

  bool end_array()
  {
    guard_.leave_level();
    return json_sax_dom_parser::end_array();
  }

  template<typename Exception>
  bool parse_error(std::size_t bytes_read, const std::string& /* last_token */, const Exception& ex)
  {
    throw guard_.failure(bytes_read, ex);
  }

private:
  nesting_guard guard_;
};

// dom_builder's document with only the named members of a root object: the others are read
// through as the parse reads them (the same failures) and left out. Any other root value is kept
// whole.
class member_dom_builder
{
public:
  member_dom_builder(nlohmann::json& result, std::string_view input, std::initializer_list<std::string_view> names)
    : dom_{ result, true }
    , guard_{ input }
    , names_(names) // braces would make a list of one list
  {
  }

  bool null() { return skipped() || dom_.null(); }
  bool boolean(bool value) { return skipped() || dom_.boolean(value); }
  bool number_integer(nlohmann::json::number_integer_t value) { return skipped() || dom_.number_integer(value); }
  bool number_unsigned(nlohmann::json::number_unsigned_t value) { return skipped() || dom_.number_unsigned(value); }
  bool number_float(nlohmann::json::number_float_t value, const std::string& text)
  {
    return skipped() || dom_.number_float(value, text);
  }
  bool string(std::string& value) { return skipped() || dom_.string(value); }
  bool binary(nlohmann::json::binary_t& value) { return skipped() || dom_.binary(value); }

  bool start_object(std::size_t elements)
  {
    if (guard_.depth() == 0) {
      root_is_object_ = true;
    }
    guard_.enter_level();
    return skipping_ || dom_.start_object(elements);
  }

  bool key(std::string& key)
  {
    if (skipping_) {
      return true;
    }
    if (guard_.depth() == 1 && root_is_object_ &&
        std::find(names_.begin(), names_.end(), std::string_view{ key }) == names_.end()) {
      skipping_ = true;
      return true;
    }
    return dom_.key(key);
  }

  bool end_object()
  {
    guard_.leave_level();
    return skipped() || dom_.end_object();
  }

  bool start_array(std::size_t elements)
  {
    guard_.enter_level();
    return skipping_ || dom_.start_array(elements);
  }

  bool end_array()
  {
    guard_.leave_level();
    return skipped() || dom_.end_array();
  }

  template<typename Exception>
  bool parse_error(std::size_t bytes_read, const std::string& /* last_token */, const Exception& ex)
  {
    throw guard_.failure(bytes_read, ex);
  }

private:
  // Whether the value that just ended (or the event) belongs to a member left out; the member's
  // value ends where its level, the root's members', comes back.
  bool skipped()
  {
    if (!skipping_) {
      return false;
    }
    if (guard_.depth() == 1) {
      skipping_ = false;
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<nlohmann::json> dom_;
  nesting_guard guard_;
  std::initializer_list<std::string_view> names_;
  bool root_is_object_{ false };
  bool skipping_{ false };
};

value
parse(std::string_view input)
{
  value result;
  dom_builder builder{ result, input };
  nlohmann::json::sax_parse(input.begin(), input.end(), &builder, nlohmann::json::input_format_t::json, true);
  return result;
}
} // namespace

parse_error::parse_error(const std::string& message, parse_position position)
  : std::runtime_error{ fmt::format("parse error at line {}, column {} (byte {}): {}",
                                    position.line,
                                    position.column,
                                    position.byte,
                                    message) }
  , message_{ message }
  , position_{ position }
{
}

std::string_view
failure_kind(const parse_error& failure) noexcept
{
  const bool too_deep = failure.message().rfind("nesting deeper than", 0) == 0;
  return too_deep ? "JSON nested too deeply" : "not JSON";
}

std::string
failure_kind_and_position(const parse_error& failure)
{
  const auto& at = failure.position();
  return fmt::format("{} at line {}, column {} (byte {})", failure_kind(failure), at.line, at.column, at.byte);
}

value
parse_json_text(std::string_view text)
{
  return parse(text);
}

value
parse_json_members(std::string_view text, std::initializer_list<std::string_view> names)
{
  value result;
  member_dom_builder builder{ result, text, names };
  nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  return result;
}

bool
object_without_member(std::string_view text, std::string_view name)
{
  // the one member, when it is there, is all that gets built
  const auto kept = parse_json_members(text, { name });
  return kept.is_object() && kept.find(name) == kept.end();
}

value
parse_json_bytes(const std::byte* data, std::size_t size)
{
  return parse(std::string_view{ reinterpret_cast<const char*>(data), size });
}

value
parse_json_bytes(const std::vector<std::byte>& bytes)
{
  return parse_json_bytes(bytes.data(), bytes.size());
}

value
parse_json_string(const json_string& input)
{
  if (input.is_string()) {
    return parse_json_text(input.str());
  }
  if (input.is_binary()) {
    return parse_json_bytes(input.bytes());
  }
  return uninitialized();
}

value
uninitialized()
{
  return value(value::value_t::discarded); // not braces: those pick the initializer-list constructor
}

bool
is_uninitialized(const value& v) noexcept
{
  return v.is_discarded();
}

std::string
json_to_text(const value& v)
{
  std::string output;
  to_text writer{ output };
  produce_events(v, writer);
  return output;
}

std::vector<std::byte>
json_to_bytes(const value& v)
{
  std::vector<std::byte> output;
  to_byte_vector writer{ output };
  produce_events(v, writer);
  return output;
}
} // namespace tarnwick::core::utils::json
