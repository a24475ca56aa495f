#pragma once

#include <string>
#include <vector>

namespace tarnwick::core {
// Which trust sources the TLS set-up uses.
struct security_options
{
  // Only the embedded certificate authority of the maker's cloud service.
  bool trust_only_nimbra{ true };
  // Only the certificates of the file named by cluster_options::trust_certificate.
  bool trust_only_pem_file{ false };
  // Only the PEM text cluster_options::trust_certificate_value.
  bool trust_only_pem_string{ false };
  // Only the system's certificate store.
  bool trust_only_platform{ false };
  // PEM texts of certificates to trust.
  std::vector<std::string> trust_only_certificates{};
  // What a failure calls that list: the name its caller gave it (an entry is NAME[INDEX]).
  std::string trust_only_certificates_name{ "trust_only_certificates" };
};
} // namespace tarnwick::core
