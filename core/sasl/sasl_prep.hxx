#pragma once

#include <string>
#include <string_view>

namespace tarnwick::core::sasl {
// The reduced preparation of user names: printable ASCII passes unchanged (no mapping, no
// normalisation). A byte of 0x80 or above throws std::runtime_error "sasl_prep: Multibyte UTF-8
// is not implemented yet", a control character "sasl_prep: control characters is not allowed".
[[nodiscard]] std::string
sasl_prep(std::string_view text);
} // namespace tarnwick::core::sasl
