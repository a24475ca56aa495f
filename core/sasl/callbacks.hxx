#pragma once

#include <functional>
#include <string>

namespace tarnwick::core::sasl {
// Asked for the user name when the first message is built.
using UsernameCallback = std::function<std::string()>;
// Asked for the password when a message needs it (PLAIN's first message, SCRAM's first step).
using PasswordCallback = std::function<std::string()>;
} // namespace tarnwick::core::sasl
