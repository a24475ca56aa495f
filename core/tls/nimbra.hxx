#pragma once

// The maker's cloud service as the TLS set-up knows it. Both values are build settings
// (TWPP_NIMBRA_CA_FILE, TWPP_NIMBRA_DOMAIN_SUFFIX in cmake/ca_bundle.cmake) and are empty unless the
// builder supplies them.

#include <string_view>

namespace tarnwick::core::tls {
// PEM text of the cloud service's certificate authority; empty when none was built in.
[[nodiscard]] std::string_view
nimbra_ca_certificate();

// Host-name suffix of the cloud service's nodes; empty when none was built in.
[[nodiscard]] std::string_view
nimbra_domain_suffix();

// True when the first occurrence of the cloud suffix in `host` ends it (a host equal to the suffix
// counts). Never true while the suffix is empty.
[[nodiscard]] bool
is_nimbra_host(std::string_view host, std::string_view suffix = nimbra_domain_suffix());
} // namespace tarnwick::core::tls
