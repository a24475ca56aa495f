#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::core::operations {
// A caller's name (index, bucket, scope, design document, view) as one escaped path segment.
// Nothing for "." and "..": escaping leaves them as they are, and a server or proxy that
// normalises the path would then send the request to another resource.
[[nodiscard]] std::optional<std::string>
escaped_path_segment(std::string_view name);
} // namespace tarnwick::core::operations
