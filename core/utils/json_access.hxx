#pragma once

// Reading parsed JSON values with the standard exceptions that the core's readers expect:
// - a missing member: std::out_of_range "JSON object key 'NAME' not found";
// - a value of another JSON type than the one asked for: utils::json::type_error (a
//   std::bad_variant_access with a message);
// - a number asked for and something else found (booleans included): std::logic_error.
// The library's own accessors would convert booleans to numbers and throw its own exception types.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/utils/json.hxx"

namespace tarnwick::core::utils::json {
// The library's array and object types, spelled out so this header needs no more than json_fwd.hpp.
using array = std::vector<value>;
using object = std::map<std::string, value, std::less<>>;

class type_error : public std::bad_variant_access
{
public:
  explicit type_error(std::string message);

  [[nodiscard]] const char* what() const noexcept override;

private:
  std::string message_;
};

// Member lookup. `v` must be an object (type_error otherwise).
const value&
at(const value& v, std::string_view key);

value&
at(value& v, std::string_view key);

// Nullptr when the member is absent.
const value*
find(const value& v, std::string_view key);

value*
find(value& v, std::string_view key);

// Typed reads; type_error when `v` holds another JSON type.
const std::string&
get_string(const value& v);

bool
get_boolean(const value& v);

const array&
get_array(const value& v);

const object&
get_object(const value& v);

// Number conversion to T, one of the standard integer types (bool excluded) or double.
// To an integer type: a signed or unsigned integer keeps its low bits; a double is truncated toward
// zero and then reduced modulo 2^64 before its low bits are kept (so -1.0 gives all bits set), and
// NaN or an infinity gives 0. To double: the value's nearest double.
// std::logic_error for any other JSON type, booleans included.
template<typename T>
T
as_number(const value& v);
} // namespace tarnwick::core::utils::json
