#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarnwick::core {
// A JSON value kept in serialised form: nothing, a text or a byte vector. It is parsed only when a
// request body is built (utils::json::parse_json_string); holding nothing is not the JSON null.
class json_string
{
public:
  json_string() = default;

  json_string(std::string text)
    : value_{ std::move(text) }
  {
  }

  json_string(const char* text)
    : value_{ std::string{ text } }
  {
  }

  json_string(std::vector<std::byte> bytes)
    : value_{ std::move(bytes) }
  {
  }

  [[nodiscard]] bool is_string() const noexcept { return std::holds_alternative<std::string>(value_); }

  [[nodiscard]] bool is_binary() const noexcept { return std::holds_alternative<std::vector<std::byte>>(value_); }

  // Both accessors throw std::bad_variant_access when the other alternative (or nothing) is held.
  [[nodiscard]] const std::string& str() const { return std::get<std::string>(value_); }

  [[nodiscard]] const std::vector<std::byte>& bytes() const { return std::get<std::vector<std::byte>>(value_); }

private:
  std::variant<std::monostate, std::string, std::vector<std::byte>> value_{};
};
} // namespace tarnwick::core
