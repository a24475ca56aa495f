#pragma once

#include <list>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core::utils {
// The elements with `separator` between each two; the empty text for no elements.
[[nodiscard]] std::string
join_strings(const std::vector<std::string>& values, std::string_view separator);

[[nodiscard]] std::string
join_strings(const std::list<std::string>& values, std::string_view separator);
} // namespace tarnwick::core::utils
