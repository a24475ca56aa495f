/*
 * Gives checked access to parsed JSON values: each read tests the value's type first and throws a
 * standard exception type instead of letting the library convert or throw its own. Member lookups
 * go through object_of and then search the map, and the number conversion switches on the stored
 * number kind. What is returned by reference or pointer lies inside the given value and lives no
 * longer than it.
 */
#include "core/utils/json_access.hxx"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace tarnwick::core::utils::json {
// The header spells these aliases out by hand. get_ref accepts only the library's exact types, so
// a library configured with other containers has to fail here.
static_assert(std::is_same_v<array, nlohmann::json::array_t>);
static_assert(std::is_same_v<object, nlohmann::json::object_t>);

namespace {
const char*
type_name(const value& v)
{
  switch (v.type()) {
    case value::value_t::null:
      return "null";
    case value::value_t::boolean:
      return "boolean";
    case value::value_t::number_integer:
      return "signed integer";
    case value::value_t::number_unsigned:
      return "unsigned integer";
    case value::value_t::number_float:
      return "double";
    case value::value_t::string:
      return "string";
    case value::value_t::array:
      return "array";
    case value::value_t::object:
      return "object";
    case value::value_t::binary:
      return "binary";
    case value::value_t::discarded:
      // Leaves the switch for the shared return; having no default lets a compiler warn about a
      // kind not handled.
      break;
  }
  return "uninitialized";
}

[[noreturn]] void
throw_type_error(const value& v, const char* expected)
{
  throw type_error(fmt::format("JSON {} expected, got {}", expected, type_name(v)));
}

const object&
object_of(const value& v)
{
  if (!v.is_object()) {
    throw_type_error(v, "object");
  }
  return v.get_ref<const object&>();
}

object&
object_of(value& v)
{
  if (!v.is_object()) {
    throw_type_error(v, "object");
  }
  return v.get_ref<object&>();
}

[[noreturn]] void
throw_key_not_found(std::string_view key)
{
  throw std::out_of_range(fmt::format("JSON object key '{}' not found", key));
}

// Truncates toward zero and reduces modulo 2^64; NaN and infinities give 0.
std::uint64_t
double_to_bits(double d)
{
  // fmod of an infinity is NaN, and converting NaN to an integer is undefined, so both are settled
  // first.
  if (!std::isfinite(d)) {
    return 0;
  }
  constexpr double two_to_64 = 18446744073709551616.0;
  const double reduced = std::fmod(std::trunc(d), two_to_64); // exact, and |reduced| < 2^64
  // Converting a negative double to an unsigned type is undefined, so the magnitude is converted
  // and then subtracted from zero with wrap-around: -1.7 truncates to -1, and 0 - 1 gives 2^64 -
  // 1.
  if (reduced < 0) {
    return std::uint64_t{ 0 } - static_cast<std::uint64_t>(-reduced);
  }
  return static_cast<std::uint64_t>(reduced);
}
} // namespace

type_error::type_error(std::string message)
  : message_{ std::move(message) }
{
}

const char*
type_error::what() const noexcept
{
  return message_.c_str();
}

const value&
at(const value& v, std::string_view key)
{
  const auto& members = object_of(v);
  auto it = members.find(key);
  if (it == members.end()) {
    throw_key_not_found(key);
  }
  return it->second;
}

value&
at(value& v, std::string_view key)
{
  auto& members = object_of(v);
  auto it = members.find(key);
  if (it == members.end()) {
    throw_key_not_found(key);
  }
  return it->second;
}

// A member that is present but holds JSON null gives a non-null pointer to that null value, so
// callers can tell it from an absent one.
const value*
find(const value& v, std::string_view key)
{
  const auto& members = object_of(v);
  auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

value*
find(value& v, std::string_view key)
{
  auto& members = object_of(v);
  auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

const std::string&
get_string(const value& v)
{
  if (!v.is_string()) {
    throw_type_error(v, "string");
  }
  return v.get_ref<const std::string&>();
}

bool
get_boolean(const value& v)
{
  if (!v.is_boolean()) {
    throw_type_error(v, "boolean");
  }
  return v.get_ref<const bool&>();
}

const array&
get_array(const value& v)
{
  if (!v.is_array()) {
    throw_type_error(v, "array");
  }
  return v.get_ref<const array&>();
}

const object&
get_object(const value& v)
{
  return object_of(v);
}

template<typename T>
T
as_number(const value& v)
{
  static_assert((std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_same_v<T, double>);
  switch (v.type()) {
    case value::value_t::number_integer:
      return static_cast<T>(v.get_ref<const value::number_integer_t&>());
    case value::value_t::number_unsigned:
      return static_cast<T>(v.get_ref<const value::number_unsigned_t&>());
    case value::value_t::number_float: {
      const double d = v.get_ref<const value::number_float_t&>();
      if constexpr (std::is_same_v<T, double>) {
        return d;
      } else {
        // The cast keeps the low bits of the 64-bit result: 300.7 read as unsigned char becomes
        // 300, then 44.
        return static_cast<T>(double_to_bits(d));
      }
    }
    default:
      break;
  }
  throw std::logic_error(fmt::format("invalid JSON type '{}' for conversion to a number", type_name(v)));
}

// The template's body is visible only here, so other sources can link just the types instantiated
// below. The three char types are distinct, as are long and long long even at equal width, so each
// needs its own line.
template signed char
as_number<signed char>(const value&);
template short
as_number<short>(const value&);
template int
as_number<int>(const value&);
template long
as_number<long>(const value&);
template long long
as_number<long long>(const value&);
template unsigned char
as_number<unsigned char>(const value&);
template unsigned short
as_number<unsigned short>(const value&);
template unsigned int
as_number<unsigned int>(const value&);
template unsigned long
as_number<unsigned long>(const value&);
template unsigned long long
as_number<unsigned long long>(const value&);
template char
as_number<char>(const value&);
template double
as_number<double>(const value&);
} // namespace tarnwick::core::utils::json
