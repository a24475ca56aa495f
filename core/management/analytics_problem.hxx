#pragma once

#include <cstdint>
#include <string>

namespace tarnwick::core::management {
// One entry of the "errors" array of an analytics reply.
struct analytics_problem
{
  // the server's code, cut to 32 bits
  std::uint32_t code{ 0 };
  std::string message{};

  bool operator==(const analytics_problem& other) const { return code == other.code && message == other.message; }
};
} // namespace tarnwick::core::management
