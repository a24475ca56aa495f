#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core {
// Who connects: SASL user and password, or a client certificate and key.
struct cluster_credentials
{
  std::string username{};
  std::string password{};
  // PEM certificate chain; non-empty selects client-certificate authentication.
  std::string certificate_path{};
  std::string key_path{};
  // Mechanisms the key-value session may use; absent means its own default list.
  std::optional<std::vector<std::string>> allowed_sasl_mechanisms{};

  [[nodiscard]] bool uses_certificate() const noexcept { return !certificate_path.empty(); }
};
} // namespace tarnwick::core
