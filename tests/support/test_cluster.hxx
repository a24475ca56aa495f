#pragma once

// Starts the simulated test cluster (tests/cluster/main.mjs) as a child
// process for a test, reads its description and stops it again.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace tarnwick::test {
struct test_cluster_options
{
  std::size_t nodes{ 3 };
  bool tls_client_certificate{ false };
  std::vector<std::string> extra_arguments{};
};

/// One request that an HTTP service of the cluster took (the control operation httpRequests).
struct http_request_record
{
  std::size_t node{};
  /// "mgmt", "analytics", "query", "search", "views" or "eventing".
  std::string service{};
  /// The id of the connection that carried it, as listConnections names it.
  std::int64_t connection{ -1 };
  std::string method{};
  /// The path and the query text as they were sent, neither decoded.
  std::string path{};
  std::string query{};
  /// The header lines as received: names in their own case, in their order, repeats kept.
  std::vector<std::pair<std::string, std::string>> headers{};
  /// The body's bytes (at most its first MiB; body_size tells the whole size).
  std::string body{};
  std::size_t body_size{};
  /// Whether a scripted rule (addHttpRule) answered it.
  bool rule{ false };
  /// The status of the answer's head; empty while none was written, or when the connection was
  /// closed before it.
  std::optional<int> status{};
};

/// Which records http_requests answers; an empty member matches everything.
struct http_request_filter
{
  std::optional<std::size_t> node{};
  std::optional<std::string> service{};
  std::optional<std::string> method{};
  std::optional<std::string> path{};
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

  /// Calls a control operation (POST {control}/control/<operation> with a JSON object) and
  /// answers its JSON; throws std::runtime_error when the cluster refuses it.
  nlohmann::json control(const std::string& operation,
                         const nlohmann::json& arguments = nlohmann::json::object()) const;

  /// The requests the HTTP services took since the start or the last reset, oldest first.
  [[nodiscard]] std::vector<http_request_record> http_requests(const http_request_filter& filter = {}) const;

  /// Sends SIGTERM and waits for the process; called by the destructor.
  void stop();

private:
  nlohmann::json description_{};
  pid_t pid_{ -1 };
  int stdin_fd_{ -1 };
};
} // namespace tarnwick::test
