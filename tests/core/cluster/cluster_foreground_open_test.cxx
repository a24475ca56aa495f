// The foreground open over the cluster's own key-value session, against the test cluster.

#include "cluster_harness.hxx"

#include "core/error_codes.hxx"
#include "core/io/http_session_manager.hxx"
#include "core/meta/version.hxx"
#include "core/utils/connection_string.hxx"
#include "core/utils/join_strings.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test;
using namespace tarnwick::test::cluster;
using namespace std::chrono_literals;
using core::logger::level;

// The open's answer with the thread it came on.
struct open_answer
{
  std::error_code ec;
  std::thread::id thread;
};

class foreground_open
{
public:
  foreground_open(cluster_runner& runner, core::origin origin)
  {
    runner.cluster().open(std::move(origin), [this](std::error_code ec) {
      probe_.set({ ec, std::this_thread::get_id() });
    });
  }

  open_answer wait()
  {
    auto answer = probe_.wait(30s);
    EXPECT_TRUE(answer.has_value()) << "the open did not answer";
    return answer.value_or(open_answer{ errc::make_error_code(errc::common::unambiguous_timeout), {} });
  }
  int calls() const { return probe_.calls(); }

private:
  http::once_probe<open_answer> probe_{};
};

class ClusterForegroundOpenTest : public cluster_test
{};

// The test cluster's connection string (TCP or TLS) parsed into an origin that trusts its CA.
core::origin
connection_string_origin(const test_cluster& cluster, bool tls, core::cluster_options options = test_options())
{
  options.network = "auto";
  if (tls) {
    options.trust_certificate = cluster.ca_file();
  }
  const auto text = tls ? cluster.tls_connection_string() : cluster.connection_string();
  return core::origin{ http::credentials_of(cluster), core::utils::parse_connection_string(text, options) };
}

std::size_t
count_at(const log_capture& log, level lvl, std::string_view text)
{
  std::size_t n = 0;
  for (const auto& message : log.at(lvl)) {
    n += message.find(text) != std::string::npos ? 1 : 0;
  }
  return n;
}

// Success means the cluster has its configuration: the session manager is configured when the
// handler runs (on the I/O thread), the network "auto" has become "default" with its debug line,
// the one key-value connection of the open is live, and close leaves no connection behind.
TEST_F(ClusterForegroundOpenTest, OpensOverTcpAndTls)
{
  for (bool tls : { false, true }) {
    SCOPED_TRACE(tls ? "tls" : "tcp");
    log_capture log;
    const auto expected_connstr = tls ? cluster_->tls_connection_string() : cluster_->connection_string();
    {
      cluster_runner runner;
      bool configured_in_handler = false;
      http::once_probe<open_answer> probe;
      runner.cluster().open(connection_string_origin(*cluster_, tls), [&](std::error_code ec) {
        configured_in_handler = runner.configured();
        probe.set({ ec, std::this_thread::get_id() });
      });
      const auto answer = probe.wait(30s);
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->ec, std::error_code{}) << answer->ec.message();
      EXPECT_EQ(answer->thread, runner.io_thread_id());
      EXPECT_TRUE(configured_in_handler);

      const auto id = cluster_id_of(log, "open cluster, id: \"");
      ASSERT_EQ(id.size(), 36U);
      EXPECT_EQ(count_at(log,
                         level::debug,
                         "open cluster, id: \"" + id + "\", core version: \"" + core::meta::sdk_semver() +
                           "\", connection string: " + expected_connstr + ", {\"bootstrap_nodes\":"),
                1U);
      // with the session's log prefix: "[client id/session id/transport/-] <addresses>"
      const auto debug = log.at(level::debug);
      EXPECT_EQ(std::count_if(debug.begin(),
                              debug.end(),
                              [&](const std::string& line) {
                                return line.rfind("[" + id + "/", 0) == 0 &&
                                       line.find(tls ? "/tls/-] " : "/plain/-] ") != std::string::npos &&
                                       line.find("> detected network is \"default\"") != std::string::npos;
                              }),
                1);
      EXPECT_EQ(count_lines(log, "replace list of bootstrap nodes"), 0U);
      EXPECT_EQ(runner.cluster().origin().second.options().network, "default");

      const auto kv = http::connections(*cluster_, "kv");
      ASSERT_EQ(kv.size(), 1U);
      EXPECT_EQ(kv.at(0).at("tls").get<bool>(), tls);
      EXPECT_TRUE(kv.at(0).at("open").get<bool>());
      // beside it only the app telemetry collector's connection, which the open's map names
      EXPECT_NO_THROW(http::control(*cluster_, "waitTelemetry", { { "open", 1 } }));
      EXPECT_EQ(live_connections(*cluster_), 2);
      ASSERT_TRUE(runner.close_and_wait());
      EXPECT_TRUE(runner.run_returned(10s));
    }
    EXPECT_TRUE(http::eventually([&]() { return live_connections(*cluster_) == 0; })) << live_connections(*cluster_);
    http::control(*cluster_, "reset");
  }
}

// Every failed open closes the cluster first and then answers once, on the I/O thread, with the
// error that ended it: afterwards the cluster is stopped and nothing of it stays connected.
TEST_F(ClusterForegroundOpenTest, FailedOpenClosesTheCluster)
{
  struct failure_case
  {
    std::string name;
    std::function<core::origin()> origin;
    std::error_code expected;
  };
  const std::vector<failure_case> cases{
    { "wrong password",
      []() {
        auto credentials = http::credentials_of(*cluster_);
        credentials.password = "not-the-password";
        return origin_of(*cluster_, { 0, 1 }, test_options(), credentials);
      },
      errc::make_error_code(errc::common::authentication_failure) },
    { "unreachable node",
      []() {
        auto options = test_options();
        options.bootstrap_timeout = 1500ms;
        return core::origin{
          http::credentials_of(*cluster_), "127.0.0.1", http::fixture_port(*cluster_, "refusedPort"), options
        };
      },
      errc::make_error_code(errc::common::unambiguous_timeout) },
    { "unreadable trust file",
      []() {
        auto options = test_options();
        options.enable_tls = true;
        options.trust_certificate = "/nonexistent/ca.pem";
        return origin_of(*cluster_, { 0 }, options);
      },
      std::error_code{} },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cluster_runner runner;
    foreground_open open{ runner, c.origin() };
    const auto answer = open.wait();
    if (c.expected) {
      EXPECT_EQ(answer.ec, c.expected) << answer.ec.message();
    } else {
      EXPECT_TRUE(answer.ec) << "the TLS library's error";
    }
    EXPECT_EQ(answer.thread, runner.io_thread_id());
    // the close came first: the I/O thread's run returns without another close
    EXPECT_TRUE(runner.run_returned(10s));
    EXPECT_EQ(runner.cluster().origin().first, errc::make_error_code(errc::network::cluster_closed));
    foreground_open again{ runner, origin_of(*cluster_, { 0 }) };
    EXPECT_EQ(again.wait().ec, errc::make_error_code(errc::network::cluster_closed));
    EXPECT_EQ(open.calls(), 1);
    EXPECT_TRUE(http::eventually([&]() { return live_connections(*cluster_) == 0; })) << live_connections(*cluster_);
  }
}

// The TLS set-up's lines come before any connection, under the cluster's id, and decide the
// outcome: without trust in the cluster's CA the handshake cannot succeed unless verification is
// off; a client key that cannot be loaded fails the open after the chain was loaded.
TEST_F(ClusterForegroundOpenTest, TlsSetUpLinesAndOutcome)
{
  struct tls_case
  {
    std::string name;
    std::function<void(core::cluster_options&, core::cluster_credentials&)> configure;
    bool opens;
    // lines that must appear once, after "[cluster id]"
    std::vector<std::pair<level, std::string>> lines;
    std::vector<std::string> absent;
  };
  const std::string missing_trust = " When TLS is enabled, the cluster options must specify certificate(s) to trust or "
                                    "ensure that they are available in system CA store. (Unless connecting to ";
  const std::string idle_timeout = ": The SDK may produce trivial warnings due to the idle HTTP connection timeout "
                                   "being set above the idletimeout of various services";
  const std::vector<tls_case> cases{
    { "trusted CA file, long idle timeout",
      [](core::cluster_options& o, core::cluster_credentials&) {
        o.trust_certificate = cluster_->ca_file();
        o.idle_http_connection_timeout = 4501ms;
      },
      true,
      { { level::info, idle_timeout } },
      { missing_trust } },
    { "no trust source named",
      [](core::cluster_options& o, core::cluster_credentials&) { o.bootstrap_timeout = 2s; },
      false,
      { { level::warn, missing_trust }, { level::debug, ": use default CA for TLS verify" } },
      { idle_timeout } },
    { "verification off",
      [](core::cluster_options& o, core::cluster_credentials&) { o.tls_verify = core::tls_verify_mode::none; },
      true,
      {},
      { missing_trust } },
    { "client key missing",
      [](core::cluster_options& o, core::cluster_credentials& credentials) {
        o.trust_certificate = cluster_->ca_file();
        credentials = {};
        credentials.certificate_path = cluster_->client_certificate_file();
        credentials.key_path = "/nonexistent/client.key";
      },
      false,
      { { level::debug, ": use TLS certificate chain: \"" + cluster_->client_certificate_file() + "\"" },
        { level::err, ": unable to load private key \"/nonexistent/client.key\": " } },
      {} },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_capture log;
    auto options = test_options();
    options.enable_tls = true;
    auto credentials = http::credentials_of(*cluster_);
    c.configure(options, credentials);
    cluster_runner runner;
    foreground_open open{ runner, origin_of(*cluster_, { 0 }, options, credentials) };
    const auto answer = open.wait();
    EXPECT_EQ(!answer.ec, c.opens) << answer.ec.message();
    const auto id = cluster_id_of(log, "open cluster, id: \"");
    ASSERT_EQ(id.size(), 36U);
    for (const auto& [lvl, text] : c.lines) {
      EXPECT_EQ(count_at(log, lvl, "[" + id + "]" + text), 1U) << text;
    }
    for (const auto& text : c.absent) {
      EXPECT_EQ(count_lines(log, text), 0U) << text;
    }
    if (!c.opens) {
      EXPECT_TRUE(runner.run_returned(10s)) << "a failed open closes the cluster";
    }
  }
  EXPECT_TRUE(http::eventually([&]() { return live_connections(*cluster_) == 0; })) << live_connections(*cluster_);
}

// The open's debug line quotes the connection string with its secrets masked: an endpoint whose
// escaped text holds user information or a token is shown as "***", other parameters as written.
TEST_F(ClusterForegroundOpenTest, OpenLineMasksTheConnectionStringsSecrets)
{
  struct secret_case
  {
    std::string parameters;
    std::string shown;
    std::string secret;
  };
  const std::vector<secret_case> cases{
    { "?app_telemetry_endpoint=ws%3A%2F%2Fu%3APx4Tn%40127.0.0.1%3A9%2Fx&network=default",
      "?app_telemetry_endpoint=***&network=default",
      "Px4Tn" },
    { "?app_telemetry_endpoint=ws%3A%2F%2F127.0.0.1%3A9%2Fx%3Ftoken%3DPx4Tn", "?app_telemetry_endpoint=***", "Px4Tn" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters);
    log_capture log;
    const auto text = cluster_->connection_string() + c.parameters;
    cluster_runner runner;
    foreground_open open{ runner,
                          core::origin{ http::credentials_of(*cluster_),
                                        core::utils::parse_connection_string(text, test_options()) } };
    const auto answer = open.wait();
    EXPECT_FALSE(answer.ec) << answer.ec.message();
    EXPECT_EQ(count_lines(log, "connection string: " + cluster_->connection_string() + c.shown + ", {"), 1U);
    EXPECT_EQ(count_lines(log, c.secret), 0U);
    ASSERT_TRUE(runner.close_and_wait());
    EXPECT_TRUE(runner.run_returned(10s));
  }
}

// The answers that need no I/O come at once on the caller's thread: an origin without nodes
// (which stops the cluster) and a cluster already stopped.
TEST_F(ClusterForegroundOpenTest, EarlyAnswersOnTheCallersThread)
{
  cluster_runner runner;
  const core::origin no_nodes{ http::credentials_of(*cluster_), core::utils::parse_connection_string("tarnwick://") };
  ASSERT_TRUE(no_nodes.nodes().empty());
  for (const auto& expected : { errc::make_error_code(errc::common::invalid_argument),
                                errc::make_error_code(errc::network::cluster_closed) }) {
    SCOPED_TRACE(expected.message());
    std::optional<open_answer> answer;
    runner.cluster().open(no_nodes, [&answer](std::error_code ec) {
      answer = open_answer{ ec, std::this_thread::get_id() };
    });
    ASSERT_TRUE(answer.has_value()) << "answered before open returned";
    EXPECT_EQ(answer->ec, expected);
    EXPECT_EQ(answer->thread, std::this_thread::get_id());
  }
  // stopped without a close task: the work guard is gone and a close answers at once
  EXPECT_TRUE(runner.run_returned(10s));
}

// A close while the session is still bootstrapping ends the open once, with the session's
// cancellation, and nothing stays connected.
TEST_F(ClusterForegroundOpenTest, CloseDuringBootstrapAnswersTheOpenOnce)
{
  cluster_runner runner;
  auto options = test_options();
  options.connect_timeout = 60s;
  options.bootstrap_timeout = 60s;
  log_capture log;
  foreground_open open{ runner,
                        core::origin{ http::credentials_of(*cluster_),
                                      "127.0.0.1",
                                      http::fixture_port(*cluster_, "neverAcceptPort"),
                                      options } };
  ASSERT_TRUE(http::eventually([&]() { return count_lines(log, "connecting to") > 0; }));
  ASSERT_TRUE(runner.close_and_wait());
  const auto answer = open.wait();
  EXPECT_EQ(answer.ec, errc::make_error_code(errc::common::request_canceled));
  EXPECT_EQ(answer.thread, runner.io_thread_id());
  EXPECT_TRUE(runner.run_returned(10s));
  EXPECT_EQ(open.calls(), 1);
}
} // namespace

namespace {
// Two nodes that are also reachable as 127.0.0.2 on ports of their own ("external").
class ClusterForegroundOpenNetworkTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    test_cluster_options options{ 2 };
    options.extra_arguments = { "--alternate-addresses" };
    cluster_ = new test_cluster(options);
  }
  static void TearDownTestSuite()
  {
    delete cluster_;
    cluster_ = nullptr;
  }
  void SetUp() override { http::control(*cluster_, "reset"); }

  static std::string alternate_port(std::size_t node)
  {
    return std::to_string(
      cluster_->description().at("nodes").at(node).at("alternate").at("ports").at("kv").get<std::uint16_t>());
  }

  static inline test_cluster* cluster_{ nullptr };
};

// The network follows the first configuration: "auto" picks the alternate network whose host the
// open bootstrapped through, an explicitly named one is taken as it is; either way the bootstrap
// nodes become that network's addresses of every node, and both steps are logged at info.
TEST_F(ClusterForegroundOpenNetworkTest, AlternateNetworkReplacesTheBootstrapNodes)
{
  struct network_case
  {
    std::string name;
    std::string network;
    std::string host;
    std::string port;
  };
  const std::vector<network_case> cases{
    { "auto through the alternate address", "auto", "127.0.0.2", alternate_port(1) },
    { "external named over the default address", "external", "127.0.0.1", std::to_string(cluster_->port(1, "kv")) },
  };
  core::origin::node_list external{ { "127.0.0.2", alternate_port(0) }, { "127.0.0.2", alternate_port(1) } };
  std::sort(external.begin(), external.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_capture log;
    cluster_runner runner;
    auto options = test_options();
    options.network = c.network;
    foreground_open open{ runner, core::origin{ http::credentials_of(*cluster_), c.host, c.port, options } };
    ASSERT_EQ(open.wait().ec, std::error_code{});
    EXPECT_EQ(count_at(log, level::info, "> detected network is \"external\""), 1U);
    auto [ec, origin] = runner.cluster().origin();
    ASSERT_FALSE(ec);
    EXPECT_EQ(origin.options().network, "external");
    // the line lists the nodes in the origin's (shuffled) order
    EXPECT_EQ(count_at(log,
                       level::info,
                       "replace list of bootstrap nodes with addresses of alternative network \"external\": [" +
                         core::utils::join_strings(origin.quoted_hostnames(), ",") + "]"),
              1U);
    auto nodes = origin.nodes();
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes, external);
  }
}
} // namespace
