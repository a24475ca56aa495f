#pragma once

#include "core/quellar/error.hxx"
#include "core/utils/json.hxx"

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <system_error>

namespace tarnwick::core::quellar {
// One entry of a response's "errors" array.
struct server_error_entry
{
  std::int32_t code{ 0 };
  std::string msg{};
};

// The entry's "msg" (a string) and "code" (any JSON integer, its low 32 bits); an entry of another
// form gives generic_quellar_error with a message that names what is wrong.
[[nodiscard]] tl::expected<server_error_entry, error>
read_server_error_entry(const utils::json::value& entry);

// The error's code after one more entry: server code 20000 makes it invalid_credential, 21002
// timeout; any other server code leaves `current`.
[[nodiscard]] std::error_code
code_after_server_error(std::error_code current, std::int32_t server_code);
} // namespace tarnwick::core::quellar
