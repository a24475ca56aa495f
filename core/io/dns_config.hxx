#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core::io::dns {
// Nameserver, port and time limit of DNS SRV lookups.
class dns_config
{
public:
  static constexpr std::uint16_t default_port{ 53 };
  static constexpr std::chrono::milliseconds default_timeout{ 500 };

  dns_config() = default;
  explicit dns_config(std::string nameserver,
                      std::uint16_t port = default_port,
                      std::chrono::milliseconds timeout = default_timeout);

  [[nodiscard]] const std::string& nameserver() const;
  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] std::chrono::milliseconds timeout() const;

  // The process-wide default: the system's first nameserver, detected on the first call (from
  // any thread) and never again.
  [[nodiscard]] static const dns_config& system_config();

private:
  std::string nameserver_{};
  std::uint16_t port_{ default_port };
  std::chrono::milliseconds timeout_{ default_timeout };
};

// The system's resolver configuration file.
inline constexpr std::string_view system_resolv_conf_path{ "/etc/resolv.conf" };

// The addresses of the "nameserver" lines of a resolver configuration text, in order; comments
// ("#" or ";") and blank lines are skipped.
std::vector<std::string>
parse_resolv_conf(std::string_view text);

// The first nameserver of the file, or empty (with a warning) when there is none or the file
// cannot be read.
std::string
load_resolv_conf(const std::string& path);

// The candidate when it is an IPv6 or IPv4 address text (kept as given), else empty with a warning.
std::string
check_nameserver_address(const std::string& candidate);
} // namespace tarnwick::core::io::dns
