#pragma once

// Shared pieces of the HTTP transport tests: the test cluster (one per suite), its control
// interface, a cluster map built from its description, an I/O thread, and the suites' fixture.

#include "../../support/io_thread.hxx"
#include "../../support/test_cluster.hxx"

#include "core/cluster.hxx"
#include "core/cluster_credentials.hxx"
#include "core/cluster_options.hxx"
#include "core/crypto/base64.hxx"
#include "core/io/http_session.hxx"
#include "core/io/http_session_manager.hxx"
#include "core/origin.hxx"
#include "core/topology/configuration.hxx"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/ssl/context.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::test::http {
// POST {control}/control/<operation> with a JSON object; the JSON answer.
inline nlohmann::json
control(const test_cluster& cluster,
        const std::string& operation,
        const nlohmann::json& args = nlohmann::json::object())
{
  const auto& url = cluster.control_url(); // http://127.0.0.1:P
  const auto port = url.substr(url.rfind(':') + 1);
  asio::io_context ctx;
  asio::ip::tcp::socket socket(ctx);
  asio::ip::tcp::resolver resolver(ctx);
  asio::connect(socket, resolver.resolve("127.0.0.1", port));
  const auto body = args.dump();
  const auto request = "POST /control/" + operation +
                       " HTTP/1.1\r\nhost: 127.0.0.1\r\ncontent-type: application/json\r\n" +
                       "connection: close\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  asio::write(socket, asio::buffer(request));
  std::string response;
  std::error_code ec;
  std::array<char, 8192> buffer{};
  for (;;) {
    auto n = socket.read_some(asio::buffer(buffer), ec);
    response.append(buffer.data(), n);
    if (ec) {
      break;
    }
  }
  const auto head_end = response.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    throw std::runtime_error("control: no response to " + operation);
  }
  auto json = nlohmann::json::parse(response.substr(head_end + 4));
  if (response.rfind("HTTP/1.1 200", 0) != 0) {
    throw std::runtime_error("control " + operation + ": " + json.dump());
  }
  return json;
}

// The connection records of one service, optionally only those after `after_id`.
inline std::vector<nlohmann::json>
connections(const test_cluster& cluster, const std::string& service, std::int64_t after_id = -1, bool raw = false)
{
  std::vector<nlohmann::json> result;
  for (const auto& record : control(cluster, "listConnections", { { "raw", raw } })) {
    if (record.at("service") == service && record.at("id").get<std::int64_t>() > after_id) {
      result.push_back(record);
    }
  }
  return result;
}

inline std::int64_t
last_connection_id(const test_cluster& cluster)
{
  std::int64_t last = -1;
  for (const auto& record : control(cluster, "listConnections")) {
    last = std::max(last, record.at("id").get<std::int64_t>());
  }
  return last;
}

inline std::size_t
open_connections(const test_cluster& cluster, const std::string& service, std::int64_t after_id = -1)
{
  std::size_t n = 0;
  for (const auto& record : connections(cluster, service, after_id)) {
    n += record.at("open").get<bool>() ? 1 : 0;
  }
  return n;
}

// The connection records for a failure message, one line each: its id and service, when it opened
// (milliseconds since the cluster started, as the cluster records it), whether it is still open,
// and the requests it carried (method and target).
inline std::string
describe_connections(const std::vector<nlohmann::json>& records)
{
  std::string text;
  for (const auto& record : records) {
    char opened[32];
    std::snprintf(opened, sizeof(opened), "%.1f", record.at("openedAtMs").get<double>());
    text += "\n  connection " + std::to_string(record.at("id").get<std::int64_t>()) + " (" +
            record.at("service").get<std::string>() + "), opened at " + opened + " ms, " +
            (record.at("open").get<bool>() ? "open" : "closed") + ", requests:";
    const auto& requests = record.at("requests");
    for (const auto& request : requests) {
      text += " " + request.at("method").get<std::string>() + " " + request.at("path").get<std::string>() + ";";
    }
    if (requests.empty()) {
      text += " none";
    }
  }
  return text.empty() ? std::string{ " none" } : text;
}

inline std::size_t
request_count(const std::vector<nlohmann::json>& records)
{
  std::size_t n = 0;
  for (const auto& record : records) {
    n += record.at("requests").size();
  }
  return n;
}

// Polls until the predicate holds or about ten seconds have passed.
inline bool
eventually(const std::function<bool()>& predicate)
{
  for (int i = 0; i < 500; ++i) {
    if (predicate()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return predicate();
}

struct node_ports
{
  std::uint16_t plain{ 0 };
  std::uint16_t tls{ 0 };
};

// A cluster map of the given nodes offering analytics ("tzan"), search ("fts") and management;
// `analytics_override` replaces a node's analytics ports (for the refusing and silent fixtures).
inline core::topology::configuration
make_config(const test_cluster& cluster,
            const std::vector<std::size_t>& nodes,
            const std::map<std::size_t, node_ports>& analytics_override = {})
{
  core::topology::configuration config{};
  config.rev = 1;
  for (auto index : nodes) {
    core::topology::configuration::node node{};
    node.index = config.nodes.size();
    node.hostname = cluster.hostname(index);
    node.node_uuid = cluster.description().at("nodes").at(index).at("nodeUUID").get<std::string>();
    node.services_plain.analytics = cluster.port(index, "tzan");
    node.services_tls.analytics = cluster.port(index, "tzanSSL");
    node.services_plain.search = cluster.port(index, "fts");
    node.services_tls.search = cluster.port(index, "ftsSSL");
    node.services_plain.management = cluster.port(index, "mgmt");
    node.services_tls.management = cluster.port(index, "mgmtSSL");
    if (auto it = analytics_override.find(index); it != analytics_override.end()) {
      node.services_plain.analytics = it->second.plain;
      node.services_tls.analytics = it->second.tls;
    }
    config.nodes.push_back(node);
  }
  return config;
}

// A map of one node whose analytics port is `port` (a fixture port), search as node 0.
inline core::topology::configuration
make_single_port_config(const test_cluster& cluster, std::uint16_t port)
{
  return make_config(cluster, { 0 }, { { 0, node_ports{ port, port } } });
}

inline std::uint16_t
fixture_port(const test_cluster& cluster, const std::string& name)
{
  return cluster.description().at("fixtures").at(name).get<std::uint16_t>();
}

inline core::cluster_credentials
credentials_of(const test_cluster& cluster)
{
  core::cluster_credentials credentials{};
  credentials.username = cluster.username();
  credentials.password = cluster.password();
  return credentials;
}

inline core::cluster_options
default_options()
{
  core::cluster_options options{};
  options.network = "default";
  return options;
}

// A result slot that may be filled more than once: the test sees the first value and how often
// it was filled. The waiter takes the slot's mutex, so the probe may be destroyed as soon as
// wait returns, even while the filling thread is still leaving set.
template<typename T>
class once_probe
{
public:
  void set(T value)
  {
    std::scoped_lock lock(mutex_);
    ++calls_;
    if (calls_ == 1) {
      value_.emplace(std::move(value));
      ready_.notify_all();
    }
  }

  std::optional<T> wait(std::chrono::seconds limit = std::chrono::seconds(15))
  {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, limit, [this]() { return value_.has_value(); })) {
      return std::nullopt;
    }
    return value_;
  }

  int calls() const
  {
    std::scoped_lock lock(mutex_);
    return calls_;
  }

private:
  mutable std::mutex mutex_{};
  std::condition_variable ready_{};
  int calls_{ 0 };
  std::optional<T> value_{};
};

// A keep-alive Quellar request of the statement, with the client context id when one is given.
inline core::io::http_request
quellar_request(const std::string& statement, const std::string& client_context_id = {})
{
  core::io::http_request request{};
  request.type = core::service_type::analytics;
  request.method = "POST";
  request.path = "/api/v1/request";
  request.headers["connection"] = "keep-alive";
  request.headers["content-type"] = "application/json";
  nlohmann::json body{ { "statement", statement } };
  if (!client_context_id.empty()) {
    body["client_context_id"] = client_context_id;
  }
  request.body = body.dump();
  return request;
}

// One buffered exchange on the session: its error and response, once. A failure when none came.
inline std::pair<std::error_code, core::io::http_response>
exchange_buffered(const std::shared_ptr<core::io::http_session>& session, core::io::http_request request)
{
  once_probe<std::pair<std::error_code, core::io::http_response>> done;
  session->write_and_subscribe(request, [&done](std::error_code ec, core::io::http_response&& response) {
    done.set({ ec, std::move(response) });
  });
  auto result = done.wait();
  if (!result) {
    ADD_FAILURE() << "no response";
    return {};
  }
  EXPECT_EQ(done.calls(), 1);
  return std::move(*result);
}

// A TLS client context that trusts the test cluster's CA.
inline std::unique_ptr<asio::ssl::context>
make_tls_context(const test_cluster& cluster)
{
  auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  tls->load_verify_file(cluster.ca_file());
  tls->set_verify_mode(asio::ssl::verify_peer);
  return tls;
}

// The fixture of the HTTP transport suites: a test cluster of `Nodes` nodes for the suite; per
// test the cluster reset, a TLS context that trusts its CA, default options and a session manager
// for `client_id`, whose sessions are closed at the end.
template<std::size_t Nodes>
class http_cluster_test : public ::testing::Test
{
protected:
  explicit http_cluster_test(std::string client_id)
    : client_id_{ std::move(client_id) }
  {
  }

  static void SetUpTestSuite() { cluster_ = new test_cluster({ Nodes }); }

  static void TearDownTestSuite()
  {
    delete cluster_;
    cluster_ = nullptr;
  }

  void SetUp() override
  {
    control(*cluster_, "reset");
    tls_ = make_tls_context(*cluster_);
    options_ = default_options();
    manager_ = std::make_shared<core::io::http_session_manager>(client_id_, io_.ctx(), *tls_);
  }

  void TearDown() override { manager_->close_all_sessions(); }

  // A new manager in place of a closed one, which opens no session any more.
  void renew_manager() { manager_ = std::make_shared<core::io::http_session_manager>(client_id_, io_.ctx(), *tls_); }

  void configure(const core::topology::configuration& config) { manager_->apply_cluster_config(config, options_); }

  // Runs a request type through the session manager; the probe holds its answer.
  template<typename Request>
  std::shared_ptr<once_probe<typename Request::response_type>> execute(Request request)
  {
    auto probe = std::make_shared<once_probe<typename Request::response_type>>();
    manager_->execute(
      std::move(request),
      [probe](typename Request::response_type response) { probe->set(std::move(response)); },
      credentials_of(*cluster_));
    return probe;
  }

  // A cluster opened against the test cluster's node that takes connections and never answers:
  // it gets no configuration and no bootstrap error of its own, so each test configures its
  // session manager when it needs one. True when the open was accepted.
  bool open_held(core::cluster& cluster)
  {
    auto options = options_;
    options.enable_dns_srv = false;
    options.connect_timeout = std::chrono::seconds(60);
    options.bootstrap_timeout = std::chrono::seconds(60);
    std::optional<std::error_code> answer;
    cluster.open_in_background(
      core::origin(credentials_of(*cluster_), "127.0.0.1", fixture_port(*cluster_, "neverAcceptPort"), options),
      [&answer](std::error_code ec) { answer = ec; });
    EXPECT_EQ(answer, std::error_code{});
    return answer == std::error_code{};
  }

  static void close_cluster(core::cluster& cluster)
  {
    once_probe<bool> closed;
    cluster.close([&closed]() { closed.set(true); });
    EXPECT_TRUE(closed.wait());
  }

  // Connects and reports whether the session came up.
  static bool connect(const std::shared_ptr<core::io::http_session>& session)
  {
    once_probe<bool> done;
    session->connect([&done, session]() { done.set(session->is_connected()); });
    return done.wait().value_or(false);
  }

  static test_cluster* cluster_;
  // pooled sessions may keep idle timers armed past the test: what is queued runs, timers are dropped
  io_thread io_{ 1, io_thread::on_exit::discard };
  std::unique_ptr<asio::ssl::context> tls_{};
  std::shared_ptr<core::io::http_session_manager> manager_{};
  core::cluster_options options_{};
  std::int64_t baseline_{ -1 };

private:
  std::string client_id_;
};

template<std::size_t Nodes>
test_cluster* http_cluster_test<Nodes>::cluster_ = nullptr;
} // namespace tarnwick::test::http
