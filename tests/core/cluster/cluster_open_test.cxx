#include "cluster_harness.hxx"

#include "core/error_codes.hxx"
#include "core/io/http_session_manager.hxx"
#include "tests/core/dns/dns_responder.hxx"
#include "tests/core/dns/dns_wire.hxx"

#include <asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test;
using namespace tarnwick::test::cluster;
using namespace std::chrono_literals;
using bytes = std::vector<std::byte>;

constexpr std::string_view dns_retry_line = "waiting for 500ms before retrying DNS query.";
constexpr std::string_view bootstrap_error_line = "Received bootstrap error notification.";

class ClusterOpenTest : public cluster_test
{};

// A temporary directory that goes away with the test.
struct scratch_dir
{
  scratch_dir()
    : path{ std::filesystem::temp_directory_path() / ("cluster-open-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name()) }
  {
    std::filesystem::create_directories(path);
  }
  ~scratch_dir()
  {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

// Options that trust only the PEM file at `path`, over TLS.
core::cluster_options
pem_file_options(const std::filesystem::path& path)
{
  auto options = test_options();
  options.enable_tls = true;
  options.security_options.trust_only_nimbra = false;
  options.security_options.trust_only_pem_file = true;
  options.trust_certificate = path.string();
  return options;
}

// An SRV answer to `query` with one record per port, each naming the target 127.0.0.1.
bytes
answer_with_ports(const bytes& query, const std::vector<std::uint16_t>& ports)
{
  std::vector<srv_record> records;
  for (auto port : ports) {
    records.push_back({ { "127", "0", "0", "1" }, port });
  }
  return srv_answer(query, records);
}

core::cluster_options
dns_options(std::uint16_t nameserver_port, std::chrono::milliseconds timeout = 500ms)
{
  auto options = test_options();
  options.enable_dns_srv = true;
  options.dns_config = core::io::dns::dns_config{ "127.0.0.1", nameserver_port, timeout };
  // the answer's order, so the log line can be written out
  options.preserve_bootstrap_nodes_order = true;
  return options;
}

TEST_F(ClusterOpenTest, OriginWithoutNodesStopsTheCluster)
{
  cluster_runner runner;
  auto empty = origin_of(*cluster_, { 0 });
  empty.set_nodes({});
  EXPECT_EQ(runner.open(empty), errc::make_error_code(errc::common::invalid_argument));
  EXPECT_EQ(runner.open(origin_of(*cluster_, { 0 })), errc::make_error_code(errc::network::cluster_closed));
  EXPECT_EQ(runner.cluster().origin().first, errc::make_error_code(errc::network::cluster_closed));
  EXPECT_EQ(runner.cluster().http_session_manager().second, nullptr);
  // the work guard is gone: nothing keeps the I/O thread
  EXPECT_TRUE(runner.run_returned(10s));
  // its close hooks have run as a close task's would: what is built on it now gives up at once
  // rather than wait, with all it holds, for a close that never comes
  bool hook_called = false;
  EXPECT_FALSE(runner.cluster().try_on_close([&hook_called]() { hook_called = true; }).has_value());
  EXPECT_FALSE(hook_called);
  bool closed = false;
  runner.cluster().close([&closed]() { closed = true; });
  EXPECT_TRUE(closed) << "close of a stopped cluster answers at once";
}

TEST_F(ClusterOpenTest, SecondOpenAnswersSuccessAndStartsNothing)
{
  log_capture log;
  cluster_runner runner;
  EXPECT_EQ(runner.open(origin_of(*cluster_, { 0 })), std::error_code{});
  ASSERT_TRUE(http::eventually([&]() { return runner.configured(); }));
  EXPECT_EQ(runner.open(origin_of(*cluster_, { 1 })), std::error_code{});
  const auto id = cluster_id_of(log);
  ASSERT_EQ(id.size(), 36U);
  EXPECT_EQ(count_lines(log, "Background open already started for cluster, id: \"" + id + "\""), 1U);
  EXPECT_EQ(count_lines(log, "open cluster in background"), 1U);
  // the second origin was not taken
  auto [ec, origin] = runner.cluster().origin();
  ASSERT_FALSE(ec);
  EXPECT_EQ(origin.nodes().at(0).second, std::to_string(cluster_->port(0, "kv")));
}

// The open only starts the work: its answer comes before anything reaches the network, also
// when the trust file or the client certificate is missing (answered as invalid_argument, which
// the session manager holds with the file and the reason for the requests to come) or the
// nameserver never answers.
TEST_F(ClusterOpenTest, OpenAnswersBeforeAnyNetworkActivity)
{
  scratch_dir dir;
  asio::io_context unused;
  asio::ip::udp::socket silent(unused, asio::ip::udp::endpoint{ asio::ip::make_address_v4("127.0.0.1"), 0 });
  struct open_case
  {
    std::string name;
    core::origin origin;
    std::error_code answer;
    // the session manager's bootstrap error afterwards, empty for none
    std::string bootstrap_message;
  };
  core::cluster_credentials absent_certificate{};
  absent_certificate.certificate_path = (dir.path / "absent-client.pem").string();
  absent_certificate.key_path = (dir.path / "absent-client.key").string();
  auto dns_origin = core::origin{ http::credentials_of(*cluster_),
                                  "cluster.test",
                                  cluster_->port(0, "kv"),
                                  dns_options(silent.local_endpoint().port()) };
  const std::vector<open_case> cases{
    { "trust file missing",
      origin_of(*cluster_, { 0 }, pem_file_options(dir.path / "absent.pem")),
      tarnwick::errc::common::invalid_argument,
      "unable to load the trust file \"" + (dir.path / "absent.pem").string() + "\": No such file or directory" },
    { "client certificate missing",
      origin_of(*cluster_, { 0 }, pem_file_options(cluster_->ca_file()), absent_certificate),
      tarnwick::errc::common::invalid_argument,
      "unable to load the client certificate chain \"" + (dir.path / "absent-client.pem").string() +
        "\": No such file or directory" },
    { "nameserver silent", dns_origin, {}, {} },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = http::last_connection_id(*cluster_);
    cluster_runner runner;
    EXPECT_EQ(runner.open(c.origin), c.answer);
    const auto failure = runner.cluster().http_session_manager().second->bootstrap_error();
    EXPECT_EQ(failure ? failure->message : std::string{}, c.bootstrap_message);
    if (failure) {
      EXPECT_EQ(failure->ec, c.answer);
      EXPECT_FALSE(failure->host);
    }
    EXPECT_TRUE(runner.close_and_wait());
    EXPECT_TRUE(http::connections(*cluster_, "kv", before).empty());
  }
}

// Each failed step waits 500 ms and runs again, until it succeeds: here the key-value service
// refuses connections at first, the trust file appears later, or the client key does.
TEST_F(ClusterOpenTest, FailedStepsAreRetriedUntilTheyPass)
{
  scratch_dir dir;
  test_cluster certificate_cluster({ 1, true });
  struct retry_case
  {
    std::string name;
    const test_cluster* target;
    core::origin origin;
    // the log line each failed attempt writes
    std::string failure_line;
    std::function<void()> make_it_pass;
    // what the open answers: a trust file or client certificate that cannot be read is the
    // caller's to know at once
    std::error_code answer{};
  };
  auto late_server = origin_of(*cluster_, { 0 });
  late_server.options().bootstrap_timeout = 300ms;
  auto late_trust = origin_of(*cluster_, { 0 }, pem_file_options(dir.path / "ca.pem"));
  core::cluster_credentials certificate{};
  certificate.certificate_path = certificate_cluster.client_certificate_file();
  certificate.key_path = (dir.path / "client.key").string();
  auto late_key = origin_of(certificate_cluster, { 0 }, pem_file_options(certificate_cluster.ca_file()), certificate);
  const std::vector<retry_case> cases{
    { "server starts late",
      cluster_,
      late_server,
      // the session manager hears of every failed round, whichever part repeats it
      std::string{ bootstrap_error_line },
      []() {
        http::control(*cluster_, "refuseConnections", { { "node", 0 }, { "service", "kv" }, { "refuse", false } });
      } },
    { "trust file appears later",
      cluster_,
      late_trust,
      "unable to load verify file \"" + (dir.path / "ca.pem").string() + "\"",
      [&dir]() { std::filesystem::copy_file(cluster_->ca_file(), dir.path / "ca.pem"); },
      tarnwick::errc::common::invalid_argument },
    { "client key appears later",
      &certificate_cluster,
      late_key,
      "unable to load private key \"" + (dir.path / "client.key").string() + "\"",
      [&]() { std::filesystem::copy_file(certificate_cluster.client_key_file(), dir.path / "client.key"); },
      tarnwick::errc::common::invalid_argument },
  };
  http::control(*cluster_, "refuseConnections", { { "node", 0 }, { "service", "kv" }, { "refuse", true } });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_capture log;
    cluster_runner runner;
    ASSERT_EQ(runner.open(c.origin), c.answer);
    ASSERT_TRUE(http::eventually([&]() { return count_lines(log, c.failure_line) >= 3; }))
      << count_lines(log, c.failure_line);
    EXPECT_FALSE(runner.configured());
    c.make_it_pass();
    EXPECT_TRUE(http::eventually([&]() { return runner.configured(); }));
    EXPECT_TRUE(runner.close_and_wait());
    EXPECT_TRUE(runner.run_returned(10s));
  }
}

// A lookup that fails is repeated after 500 ms, each time after telling the session manager,
// until close; after close nothing more is asked.
TEST_F(ClusterOpenTest, FailingDnsLookupRepeatsUntilClose)
{
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> queries;
  dns_responder silent{ [&](const bytes&) {
                         const std::scoped_lock lock(mutex);
                         queries.push_back(std::chrono::steady_clock::now());
                         return std::vector<dns_responder::datagram>{};
                       },
                        [](const bytes&) { return dns_responder::tcp_reply{}; } };
  auto query_count = [&]() {
    const std::scoped_lock lock(mutex);
    return queries.size();
  };
  log_capture log;
  cluster_runner runner;
  auto manager = runner.cluster().http_session_manager().second;
  ASSERT_EQ(
    runner.open(core::origin{
      http::credentials_of(*cluster_), "cluster.test", cluster_->port(0, "kv"), dns_options(silent.port(), 200ms) }),
    std::error_code{});
  ASSERT_TRUE(http::eventually([&]() { return query_count() >= 4; })) << query_count();
  ASSERT_TRUE(runner.close_and_wait());
  const auto asked = query_count();

  EXPECT_GE(count_lines(log, dns_retry_line), 3U);
  EXPECT_EQ(count_lines(log, bootstrap_error_line), count_lines(log, dns_retry_line));
  auto stored = manager->bootstrap_error();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->host, "cluster.test");
  EXPECT_FALSE(stored->port);
  {
    const std::scoped_lock lock(mutex);
    for (std::size_t i = 1; i < queries.size(); ++i) {
      EXPECT_GE(queries[i] - queries[i - 1], 500ms) << "query " << i;
    }
  }
  EXPECT_TRUE(runner.run_returned(10s));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(query_count(), asked);
}

// The SRV answer's targets replace the bootstrap nodes (and the bootstrap goes through them); an
// empty answer keeps the origin's nodes.
TEST_F(ClusterOpenTest, DnsSrvAnswerReplacesTheBootstrapNodes)
{
  const auto p0 = cluster_->port(0, "kv");
  const auto p1 = cluster_->port(1, "kv");
  struct srv_case
  {
    std::string name;
    std::vector<std::uint16_t> ports;
    core::origin::node_list expected;
  };
  const std::vector<srv_case> cases{
    { "two targets", { p0, p1 }, { { "127.0.0.1", std::to_string(p0) }, { "127.0.0.1", std::to_string(p1) } } },
    { "empty answer", {}, { { "localhost", std::to_string(p0) } } },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dns_responder responder{ [&c](const bytes& query) {
                              return std::vector<dns_responder::datagram>{ { answer_with_ports(query, c.ports) } };
                            },
                             [](const bytes&) { return dns_responder::tcp_reply{}; } };
    log_capture log;
    cluster_runner runner;
    ASSERT_EQ(
      runner.open(core::origin{ http::credentials_of(*cluster_), "localhost", p0, dns_options(responder.port()) }),
      std::error_code{});
    ASSERT_TRUE(http::eventually([&]() { return runner.configured(); }));
    EXPECT_EQ(responder.udp_queries(), 1);
    auto [ec, origin] = runner.cluster().origin();
    ASSERT_FALSE(ec);
    EXPECT_EQ(origin.nodes(), c.expected);
    const auto replaced =
      "[" + cluster_id_of(log) +
      "] Replace list of bootstrap nodes with addresses from DNS SRV of \"localhost\": [\"127.0.0.1:" +
      std::to_string(p0) + "\", \"127.0.0.1:" + std::to_string(p1) + "\"]";
    EXPECT_EQ(count_lines(log, replaced), c.ports.empty() ? 0U : 1U);
    EXPECT_EQ(count_lines(log, "Replace list of bootstrap nodes"), c.ports.empty() ? 0U : 1U);
  }
}
} // namespace
