#pragma once

#include "core/utils/json.hxx"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace tarnwick::core::quellar {
// The server error that describes a failed query (errc::query_error only).
struct query_error_properties
{
  std::int32_t code{ 0 };
  std::string server_message{};
};

// What the Quellar client reports to its caller. Set exactly when the code's value is non-zero.
class error
{
public:
  std::error_code ec{};
  // empty for server errors and timeouts
  std::string message{};
  std::optional<query_error_properties> properties{};

  error();
  explicit error(std::error_code code, std::string text = {});
  error(const error& other);
  error(error&& other) noexcept;
  error& operator=(const error& other);
  error& operator=(error&& other) noexcept;
  ~error();

  [[nodiscard]] explicit operator bool() const noexcept { return ec.value() != 0; }

  // The context, always a JSON object (empty unless the reporter filled it). Kept behind a pointer
  // so that this header needs only the JSON library's forward declarations.
  [[nodiscard]] utils::json::value& ctx();
  [[nodiscard]] const utils::json::value& ctx() const;

  // The message, then (after one blank when the message is not empty) the context as compact JSON
  // when it has members; the message alone otherwise.
  [[nodiscard]] std::string message_with_ctx() const;

private:
  // Made by the first call of the non-const ctx(): most errors are the no-error value and never
  // carry a context. Until then, and after a move, the const ctx() answers an empty object.
  std::unique_ptr<utils::json::value> ctx_;
};

// What a query that its caller canceled before it completed is answered: client_errc::canceled,
// "The query operation was canceled by the caller.".
[[nodiscard]] error
canceled_by_caller();
} // namespace tarnwick::core::quellar
