#pragma once

// Reading the records of service replies out of parsed JSON: required and optional members with
// their JSON types, numbers cut to the field's width, arrays of records. Every mismatch throws
// reply_shape_error naming the member, which the reply decoder turns into parsing_failure. No
// reader here returns a partly checked value.

#include "core/utils/json.hxx"
#include "core/utils/json_access.hxx"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace tarnwick::core::management {
// A reply that is JSON but not of the shape its reader expects.
class reply_shape_error : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// The JSON types a member may be asked for.
enum class json_kind
{
  text,
  number,
  unsigned_integer,
  boolean,
  array,
  object,
};

[[nodiscard]] bool
is_kind(const utils::json::value& v, json_kind kind) noexcept;

// Throws reply_shape_error "'<key>': expected <kind>" unless `v` is of `kind`.
const utils::json::value&
expect_kind(const utils::json::value& v, json_kind kind, std::string_view key);

// Any JSON number cut to T (an unsigned or signed integer type): an integer keeps its low bits, a
// number with a fraction is first cut toward zero. Throws for anything else, booleans included.
template<typename T>
[[nodiscard]] T
number_as(const utils::json::value& v, std::string_view key)
{
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  return utils::json::as_number<T>(expect_kind(v, json_kind::number, key));
}

// The member `key` of `object`, which must be present and of `kind`.
const utils::json::value&
required_member(const utils::json::value* member, json_kind kind, std::string_view key);

// One JSON object of a reply, read member by member.
class json_record
{
public:
  // Throws unless `v` is an object; `what` names it in the message.
  explicit json_record(const utils::json::value& v, std::string_view what = "record");

  // The member, or nullptr when absent.
  [[nodiscard]] const utils::json::value* find(std::string_view key) const;
  // The member, or nullptr when absent or null.
  [[nodiscard]] const utils::json::value* find_present(std::string_view key) const;
  // The member when present and of that kind, else nullptr; never throws. For the members a
  // reply may leave out or send in a shape that is read as absent.
  [[nodiscard]] const utils::json::value* find_if(std::string_view key, json_kind kind) const;
  // The member; throws "JSON object key '<key>' not found" when absent.
  [[nodiscard]] const utils::json::value& required(std::string_view key) const;
  [[nodiscard]] const utils::json::value& required(std::string_view key, json_kind kind) const;

  [[nodiscard]] std::string text(std::string_view key) const;
  // Absent or null: empty; another type than a text throws.
  [[nodiscard]] std::optional<std::string> optional_text(std::string_view key) const;
  // Empty unless present and a text; never throws.
  [[nodiscard]] std::optional<std::string> text_if_text(std::string_view key) const;
  // Absent: empty; present, null included, it must be a text.
  [[nodiscard]] std::optional<std::string> present_text(std::string_view key) const;

  template<typename T>
  [[nodiscard]] T number(std::string_view key) const
  {
    return number_as<T>(required(key), key);
  }

  // Absent or null: empty.
  template<typename T>
  [[nodiscard]] std::optional<T> optional_number(std::string_view key) const
  {
    if (const auto* v = find_present(key); v != nullptr) {
      return number_as<T>(*v, key);
    }
    return std::nullopt;
  }

  [[nodiscard]] bool boolean(std::string_view key) const;
  // Absent or null: empty.
  [[nodiscard]] std::optional<bool> optional_boolean(std::string_view key) const;

  // Calls `read(element)` for each element of the array member, in order. A required member must
  // be present; an optional one may be absent. Throws when it is present and not an array.
  template<typename Read>
  void each(std::string_view key, bool is_required, Read&& read) const
  {
    const auto* member = is_required ? &required(key) : find(key);
    if (member == nullptr) {
      return;
    }
    for (const auto& element : expect_kind(*member, json_kind::array, key)) {
      read(element);
    }
  }

  [[nodiscard]] const utils::json::value& value() const noexcept { return value_; }

private:
  const utils::json::value& value_;
};

// The text of an array element or any value that must be one.
[[nodiscard]] std::string
text_of(const utils::json::value& v, std::string_view what);
} // namespace tarnwick::core::management
