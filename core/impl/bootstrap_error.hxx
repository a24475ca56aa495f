#pragma once

#include <optional>
#include <string>
#include <system_error>

namespace tarnwick::core::impl {
// Why a bootstrap attempt failed, as the key-value session reports it: the code, the code's
// message, and the bootstrap host name and port of the session when it knows them.
struct bootstrap_error
{
  std::error_code ec{};
  std::string message{};
  std::optional<std::string> host{};
  std::optional<std::string> port{};
};
} // namespace tarnwick::core::impl
