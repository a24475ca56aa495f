#pragma once

#include <stdexcept>
#include <string>

namespace tarnwick::core::sasl {
// None of the offered mechanism names is one this client can use.
class unknown_mechanism : public std::invalid_argument
{
public:
  explicit unknown_mechanism(const std::string& message)
    : std::invalid_argument(message)
  {
  }
};
} // namespace tarnwick::core::sasl
