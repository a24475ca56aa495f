#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tarnwick::core
{
// The "content-length" header read as an unsigned decimal number; 0 when absent. A value that is
// not such a number throws std::invalid_argument, one too large std::out_of_range.
[[nodiscard]] std::uint64_t
content_length_of(const std::map<std::string, std::string>& headers);
} // namespace tarnwick::core
