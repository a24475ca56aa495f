#pragma once

namespace tarnwick::core::utils {
struct connection_string;

// Applies the scheme's TLS choice, the DNS SRV rule of the node list and every parameter of the
// record to its options. Unknown keys and rejected values add warnings and leave the option; a
// warning shows its value as masked_value does.
void
apply_parameters(connection_string& connstr);
} // namespace tarnwick::core::utils
