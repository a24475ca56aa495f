#pragma once

// The CA bundle built into the library: the system's ca-certificates bundle as it was when the
// build was configured (cmake/ca_bundle.cmake), or nothing when the build machine had none.

#include <string_view>
#include <vector>

namespace tarnwick::core::tls {
struct ca_certificate
{
  // Label for log lines (the certificate's file name in the ca-certificates package).
  std::string_view name;
  std::string_view pem;
};

[[nodiscard]] const std::vector<ca_certificate>&
mozilla_ca_certificates();
// "YYYY-MM-DD" of the bundle file; empty without a bundle.
[[nodiscard]] std::string_view
mozilla_ca_update_date();
// SHA-256 (lower-case hexadecimal) of the certificates taken, in order, each PEM block followed by
// a line feed; empty without a bundle.
[[nodiscard]] std::string_view
mozilla_ca_sha256();
} // namespace tarnwick::core::tls
