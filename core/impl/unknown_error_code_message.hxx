#pragma once

#include <string>
#include <string_view>

namespace tarnwick::core::impl {
// The message of a value that the category has no enumerator for: "FIXME: unknown error code
// (recompile with newer library): " followed by the category name, a full stop and the value.
[[nodiscard]] std::string
unknown_error_code_message(std::string_view category_name, int value);
} // namespace tarnwick::core::impl
