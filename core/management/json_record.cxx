/*
 * Checks parsed JSON values against an expected type and either hands them back by reference or
 * copies out texts and booleans. The readers of one object look a member up through find, and
 * differ in whether an absent, null or mistyped member throws or counts as empty. Checks that
 * throw end in reply_shape_error carrying the member's name. A record keeps a reference to its
 * value, so the JSON must outlive the record and the pointers and references taken from it.
 */
#include "core/management/json_record.hxx"

#include <fmt/core.h>

namespace tarnwick::core::management {
namespace {
std::string_view
kind_name(json_kind kind) noexcept
{
  switch (kind) {
    case json_kind::text:
      return "a string";
    case json_kind::number:
      return "a number";
    case json_kind::unsigned_integer:
      return "a non-negative integer";
    case json_kind::boolean:
      return "a boolean";
    case json_kind::array:
      return "an array";
    case json_kind::object:
      return "an object";
  }
  return "a value";
}
} // namespace

bool
is_kind(const utils::json::value& v, json_kind kind) noexcept
{
  switch (kind) {
    case json_kind::text:
      return v.is_string();
    case json_kind::number:
      return v.is_number();
    case json_kind::unsigned_integer:
      // Goes by how the number is stored, not only by its value: 5 held as an unsigned integer
      // passes, while -5 and 5.0 do not.
      return v.is_number_unsigned();
    case json_kind::boolean:
      return v.is_boolean();
    case json_kind::array:
      return v.is_array();
    case json_kind::object:
      return v.is_object();
  }
  // A kind outside the enumerators matches no value, so expect_kind throws for it, worded as
  // "expected a value".
  return false;
}

const utils::json::value&
expect_kind(const utils::json::value& v, json_kind kind, std::string_view key)
{
  if (!is_kind(v, kind)) {
    throw reply_shape_error(fmt::format("'{}': expected {}", key, kind_name(kind)));
  }
  return v;
}

const utils::json::value&
required_member(const utils::json::value* member, json_kind kind, std::string_view key)
{
  if (member == nullptr) {
    throw reply_shape_error(fmt::format("JSON object key '{}' not found", key));
  }
  return expect_kind(*member, kind, key);
}

json_record::json_record(const utils::json::value& v, std::string_view what)
  : value_{ expect_kind(v, json_kind::object, what) }
{
}

const utils::json::value*
json_record::find(std::string_view key) const
{
  // The constructor has refused everything but an object, so get_ref finds the type it asks for
  // and does not throw.
  const auto& members = value_.get_ref<const utils::json::value::object_t&>();
  if (auto it = members.find(std::string{ key }); it != members.end()) {
    return &it->second;
  }
  return nullptr;
}

const utils::json::value*
json_record::find_present(std::string_view key) const
{
  const auto* v = find(key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

const utils::json::value&
json_record::required(std::string_view key) const
{
  if (const auto* v = find(key); v != nullptr) {
    return *v;
  }
  throw reply_shape_error(fmt::format("JSON object key '{}' not found", key));
}

const utils::json::value&
json_record::required(std::string_view key, json_kind kind) const
{
  // A null member counts as found, so it fails the type check with "expected a string", say, and
  // not with "not found".
  return expect_kind(required(key), kind, key);
}

std::string
json_record::text(std::string_view key) const
{
  return required(key, json_kind::text).get<std::string>();
}

std::optional<std::string>
json_record::optional_text(std::string_view key) const
{
  if (const auto* v = find_present(key); v != nullptr) {
    return expect_kind(*v, json_kind::text, key).get<std::string>();
  }
  return std::nullopt;
}

const utils::json::value*
json_record::find_if(std::string_view key, json_kind kind) const
{
  const auto* v = find(key);
  return v != nullptr && is_kind(*v, kind) ? v : nullptr;
}

// The three lenient text readers part ways on odd members: for 7 this one gives nothing while
// optional_text and present_text throw; for null only present_text throws, because it looks the
// member up with find and not find_present.
std::optional<std::string>
json_record::text_if_text(std::string_view key) const
{
  if (const auto* v = find(key); v != nullptr && v->is_string()) {
    return v->get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string>
json_record::present_text(std::string_view key) const
{
  if (const auto* v = find(key); v != nullptr) {
    return text_of(*v, key);
  }
  return std::nullopt;
}

bool
json_record::boolean(std::string_view key) const
{
  return required(key, json_kind::boolean).get<bool>();
}

std::optional<bool>
json_record::optional_boolean(std::string_view key) const
{
  if (const auto* v = find_present(key); v != nullptr) {
    return expect_kind(*v, json_kind::boolean, key).get<bool>();
  }
  return std::nullopt;
}

std::string
text_of(const utils::json::value& v, std::string_view what)
{
  return expect_kind(v, json_kind::text, what).get<std::string>();
}
} // namespace tarnwick::core::management
