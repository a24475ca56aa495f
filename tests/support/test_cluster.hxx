#pragma once

// Starts the simulated test cluster (tests/cluster/main.mjs) as a child
// process for a test, reads its description and stops it again.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tarnwick::test {
struct test_cluster_options
{
  std::size_t nodes{ 3 };
  bool tls_client_certificate{ false };
  std::vector<std::string> extra_arguments{};
};

class test_cluster
{
public:
  explicit test_cluster(test_cluster_options options = {});
  ~test_cluster();

  test_cluster(const test_cluster&) = delete;
  test_cluster& operator=(const test_cluster&) = delete;
  test_cluster(test_cluster&&) = delete;
  test_cluster& operator=(test_cluster&&) = delete;

  /// The whole description line the cluster printed.
  [[nodiscard]] const nlohmann::json& description() const;

  [[nodiscard]] std::size_t node_count() const;
  /// Port of a service key of the cluster map ("kv", "kvSSL", "tzan", ...).
  [[nodiscard]] std::uint16_t port(std::size_t node, const std::string& service_key) const;
  [[nodiscard]] std::string hostname(std::size_t node) const;
  [[nodiscard]] std::string username() const;
  [[nodiscard]] std::string password() const;
  [[nodiscard]] std::vector<std::string> buckets() const;
  [[nodiscard]] std::string ca_file() const;
  [[nodiscard]] std::string client_certificate_file() const;
  [[nodiscard]] std::string client_key_file() const;
  [[nodiscard]] std::string control_url() const;
  [[nodiscard]] std::string connection_string() const;
  [[nodiscard]] std::string tls_connection_string() const;
  /// Whether the nodes also listen on the IPv6 loopback (::1), on the same ports as on their IPv4
  /// address; false when the machine has no ::1 (the cluster probes it at start).
  [[nodiscard]] bool has_ipv6() const;
  /// "tarnwick://[::1]:P,..." and "tarnwicks://..." of the nodes in the map; empty without ::1.
  [[nodiscard]] std::string ipv6_connection_string() const;
  [[nodiscard]] std::string ipv6_tls_connection_string() const;
  [[nodiscard]] pid_t pid() const;

  /// Sends SIGTERM and waits for the process; called by the destructor.
  void stop();

private:
  nlohmann::json description_{};
  pid_t pid_{ -1 };
  int stdin_fd_{ -1 };
};
} // namespace tarnwick::test
