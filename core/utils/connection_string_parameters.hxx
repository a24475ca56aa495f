#pragma once

#include <string_view>

namespace tarnwick::core::utils {
struct connection_string;

// What the parse's texts show in place of a secret.
inline constexpr std::string_view masked_secret{ "***" };

// Whether a parameter's name says its value is a secret: it holds "password", "passwd", "pwd",
// "secret" or "token", in any case. Such a value is never quoted.
[[nodiscard]] bool
is_secret_parameter(std::string_view key);

// Applies the scheme's TLS choice, the DNS SRV rule of the node list and every parameter of the
// record to its options. Unknown keys and rejected values add warnings and leave the option; a
// warning about a secret parameter shows its value as masked_secret.
void
apply_parameters(connection_string& connstr);
} // namespace tarnwick::core::utils
