// The reporter, its dialer and its WebSocket session against the test cluster's collector.

#include "prometheus_text.hxx"

#include "../../support/io_thread.hxx"
#include "../../support/log_capture.hxx"
#include "../../support/test_cluster.hxx"
#include "../http_session/http_fixture.hxx"

#include "core/crypto/base64.hxx"
#include "core/crypto/random_generator_provider.hxx"
#include "core/metrics/app_telemetry_meter.hxx"
#include "core/metrics/app_telemetry_reporter.hxx"
#include "core/topology/configuration.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {
using namespace std::chrono_literals;
using tarnwick::core::app_telemetry_counter;
using tarnwick::core::app_telemetry_latency;
using tarnwick::core::app_telemetry_meter;
using tarnwick::core::app_telemetry_reporter;
using tarnwick::core::cluster_credentials;
using tarnwick::core::cluster_options;
using tarnwick::core::topology::configuration;
using tarnwick::test::http::control;
using namespace tarnwick::test::app_telemetry;

class AppTelemetryReporter : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { cluster_ = std::make_unique<tarnwick::test::test_cluster>(); }
  static void TearDownTestSuite() { cluster_.reset(); }
  void SetUp() override { control(*cluster_, "reset"); }

  void TearDown() override
  {
    if (reporter_) {
      reporter_->stop();
    }
  }

  // The cluster map of the given nodes, each with its collector.
  static configuration map_of(const std::vector<std::size_t>& nodes)
  {
    configuration config;
    for (auto i : nodes) {
      configuration::node n;
      n.index = i;
      n.hostname = "127.0.0.1";
      n.node_uuid = cluster_->description()["nodes"][i]["nodeUUID"].get<std::string>();
      n.services_plain.management = cluster_->port(i, "mgmt");
      n.app_telemetry_path = "/_appTelemetry";
      config.nodes.push_back(n);
    }
    return config;
  }

  void start(const std::vector<std::size_t>& nodes, cluster_options options = fast_options())
  {
    cluster_credentials credentials{ cluster_->username(), cluster_->password() };
    reporter_ = std::make_unique<app_telemetry_reporter>(meter_, options, credentials, io_.ctx(), tls_);
    reporter_->update_config(map_of(nodes));
  }

  static cluster_options fast_options()
  {
    cluster_options options;
    options.enable_app_telemetry = true;
    options.app_telemetry_ping_interval = 60s;
    options.app_telemetry_ping_timeout = 5s;
    return options;
  }

  static nlohmann::json wait(const nlohmann::json& condition) { return control(*cluster_, "waitTelemetry", condition); }

  static std::unique_ptr<tarnwick::test::test_cluster> cluster_;
  tarnwick::test::io_thread io_{ 2, tarnwick::test::io_thread::on_exit::discard };
  asio::ssl::context tls_{ asio::ssl::context::tls_client };
  std::shared_ptr<app_telemetry_meter> meter_{ std::make_shared<app_telemetry_meter>() };
  std::unique_ptr<app_telemetry_reporter> reporter_{};
};

std::unique_ptr<tarnwick::test::test_cluster> AppTelemetryReporter::cluster_{};

// True once a captured line contains the text (false after 20 s).
bool
wait_for_log(const tarnwick::test::log_capture& logs, const std::string& text)
{
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (!logs.contains(text)) {
    if (std::chrono::steady_clock::now() > limit) {
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Options that dial the fixture port whose connects never complete.
cluster_options
never_accepting(std::uint16_t port, std::chrono::milliseconds connect_timeout)
{
  cluster_options options;
  options.enable_app_telemetry = true;
  options.app_telemetry_endpoint = "ws://127.0.0.1:" + std::to_string(port) + "/_appTelemetry";
  options.connect_timeout = connect_timeout;
  return options;
}

// A behaviour of the collector and the message with which the client gives up on it.
struct collector_mode
{
  const char* name;
  const char* message;
};

TEST_F(AppTelemetryReporter, UpgradesAndAnswersEachRequestWithTheReportOfItsPeriod)
{
  start({ 1 });
  const auto sessions = wait({ { "open", 1 } });
  const auto& session = sessions.at(0);
  EXPECT_EQ(session["node"], 1);
  EXPECT_TRUE(session["authorized"].get<bool>());
  EXPECT_EQ(session["headers"]["authorization"],
            "Basic " + tarnwick::core::base64::encode(cluster_->username() + ":" + cluster_->password()));
  EXPECT_EQ(session["headers"]["host"], "127.0.0.1:" + std::to_string(cluster_->port(1, "mgmt")));

  const auto node_uuid = map_of({ 1 }).nodes[0].node_uuid;
  auto recorder = meter_->value_recorder(node_uuid, "default");
  recorder->update_counter(app_telemetry_counter::kv_r_total);
  recorder->update_counter(app_telemetry_counter::kv_r_total);
  recorder->record_latency(app_telemetry_latency::kv_retrieval, 42);
  control(*cluster_, "telemetryRequest");
  auto reports = wait({ { "reports", 1 } }).at(0)["reports"];
  const auto samples = parse_exposition(reports.at(0).get<std::string>());
  const auto* total = find_sample(
    samples, "sdk_kv_r_total", { { "node_uuid", node_uuid }, { "node", "127.0.0.1" }, { "bucket", "default" } });
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(total->value, 2U);
  const auto* le100 = find_sample(samples, "sdk_kv_retrieval_duration_milliseconds_bucket", { { "le", "100" } });
  ASSERT_NE(le100, nullptr);
  EXPECT_EQ(le100->value, 1U);
  EXPECT_EQ(find_sample(samples, "sdk_kv_retrieval_duration_milliseconds_sum", {})->value, 42U);

  // the next period is empty: the reply is the bare request code
  control(*cluster_, "telemetryRequest");
  reports = wait({ { "reports", 2 } }).at(0)["reports"];
  EXPECT_EQ(reports.at(1), "");
}

TEST_F(AppTelemetryReporter, PingsEveryIntervalAndReconnectsWhenAPongIsMissing)
{
  auto options = fast_options();
  options.app_telemetry_ping_interval = 100ms;
  options.app_telemetry_ping_timeout = 1s;
  start({ 0 }, options);
  // answered pings keep the session open
  auto sessions = wait({ { "pings", 4 } });
  ASSERT_EQ(sessions.size(), 1U);
  EXPECT_TRUE(sessions.at(0)["open"].get<bool>());
  tarnwick::test::log_capture logs;
  control(*cluster_, "setTelemetryBehaviour", { { "pong", false } });
  sessions = wait({ { "closed", 1 }, { "upgraded", 2 } });
  EXPECT_TRUE(logs.contains("\"message\":\"server did not respond in time\""));
}

TEST_F(AppTelemetryReporter, CollectorFaultsEndTheSessionAndTheReporterReconnects)
{
  // with what the client gave up, empty when the session goes on
  const std::vector<collector_mode> faults{
    { "text", "unsupported frame: text" },
    { "close", "server sent close message" },
    { "malformed", "websocket error: Decoding error: unsupported error: reserved bit used" },
    { "emptyBinary", "the paload is too small" },
    { "unknownCode", "invalid opcode: 5" },
    // pongs for a collector that stopped reading: the output queue is bounded
    { "pingFlood", "app telemetry output queue is full" },
    { "fragmented", "" },
  };
  start({ 2 });
  int upgraded = 1;
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    // Each session's own first ping answered before its fault: a collector that stops reading
    // before the ping reaches it never answers, and that ping's deadline (5 s) would end the
    // session before a slow client has filled its queue with the flood's pongs.
    wait({ { "open", 1 }, { "upgraded", upgraded }, { "pings", upgraded } });
    tarnwick::test::log_capture logs;
    control(*cluster_, "telemetryRequest", { { "fault", f.name } });
    if (*f.message == '\0') {
      // a fragmented request with a ping inside is answered like any other, pong first
      const auto sessions = wait({ { "reports", 1 } });
      const auto& last = sessions.back();
      EXPECT_EQ(last["pongs"], nlohmann::json::array({ "mid" }));
      EXPECT_TRUE(last["open"].get<bool>());
      continue;
    }
    ++upgraded;
    // the flood's pongs fill the socket buffers and then the queue: up to half a minute of the
    // client's work under a sanitizer beside other builds (within the test's own bound of 120 s)
    wait({ { "upgraded", upgraded }, { "timeoutMs", 90000 } });
    EXPECT_TRUE(logs.contains(std::string{ "\"message\":\"" } + f.message + "\"")) << f.message;
    // the client itself never closes with a frame: it drops the connection
    const auto sessions = control(*cluster_, "telemetrySessions");
    for (const auto& frame : sessions.at(static_cast<std::size_t>(upgraded - 2))["frames"]) {
      EXPECT_NE(frame["opcode"], 8);
    }
  }
}

TEST_F(AppTelemetryReporter, BadHandshakesAreRetried)
{
  const std::vector<collector_mode> modes{
    { "reject", "websocket error: Response status must be 101. (403 Forbidden)" },
    { "badAccept", "websocket error: Request has MUST contain Sec-WebSocket-Accept with valid key" },
    { "noUpgrade",
      "websocket error: Request has MUST contain Upgrade header field with value including \\\"websocket\\\"" },
    { "close", "unable to read from the app telemetry socket" },
    { "silent", "server did not answer the upgrade in time" },
  };
  auto options = fast_options();
  options.app_telemetry_ping_timeout = 300ms;
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    control(*cluster_, "reset");
    control(*cluster_, "setTelemetryBehaviour", { { "handshake", m.name } });
    tarnwick::test::log_capture logs;
    const auto before = control(*cluster_, "telemetrySessions").size();
    start({ 0 }, options);
    // one endpoint: every retry goes to it, the second one after a back-off
    wait({ { "sessions", before + 2 } });
    reporter_->stop();
    EXPECT_TRUE(logs.contains(std::string{ "\"message\":\"" } + m.message + "\"")) << m.message;
  }
  // and once the collector behaves, the same reporter connects
  control(*cluster_, "reset");
  start({ 0 }, options);
  wait({ { "open", 1 } });
}

TEST_F(AppTelemetryReporter, BacksOffAcrossTwoDeadEndpointsAndConnectsToTheLiveOne)
{
  for (std::size_t node : { 0U, 1U, 2U }) {
    control(*cluster_, "refuseConnections", { { "node", node }, { "service", "mgmt" } });
  }
  tarnwick::test::log_capture logs;
  const auto reconnects = [&logs]() {
    // "reconnecting in Nms." with the attempt number of its JSON
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& line : logs.at(tarnwick::core::logger::level::warn)) {
      const std::string prefix = "error from app telemetry endpoint, reconnecting in ";
      if (line.rfind(prefix, 0) != 0) {
        continue;
      }
      const auto delay = std::stoull(line.substr(prefix.size()));
      const auto json = nlohmann::json::parse(line.substr(line.find('{')));
      out.emplace_back(json["connection_attempt"].get<std::uint64_t>(), delay);
    }
    return out;
  };
  start({ 0, 1, 2 });
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (reconnects().size() < 3 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(10ms);
  }
  control(*cluster_, "refuseConnections", { { "node", 2 }, { "service", "mgmt" }, { "refuse", false } });
  wait({ { "node", 2 }, { "open", 1 }, { "timeoutMs", 30000 } });
  const auto seen = reconnects();
  ASSERT_GE(seen.size(), 3U);
  // the first round goes through the endpoints without delay; then, the list reshuffled, the
  // delay doubles per attempt from 800 ms, within half of it either way
  EXPECT_EQ(seen[0], std::make_pair(std::uint64_t{ 1 }, std::uint64_t{ 0 }));
  EXPECT_EQ(seen[1], std::make_pair(std::uint64_t{ 2 }, std::uint64_t{ 0 }));
  for (std::size_t i = 2; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].first, i + 1);
    const auto center = 100U << (i + 1);
    EXPECT_GE(seen[i].second, center / 2);
    EXPECT_LE(seen[i].second, center + center / 2);
  }
  EXPECT_TRUE(logs.contains("connected app telemetry endpoint."));
  for (std::size_t node : { 0U, 1U }) {
    control(*cluster_, "refuseConnections", { { "node", node }, { "service", "mgmt" }, { "refuse", false } });
  }
}
} // namespace

namespace {
TEST_F(AppTelemetryReporter, EndpointsOfTheOptions)
{
  const auto port = std::to_string(cluster_->port(0, "mgmt"));
  struct endpoint_option
  {
    std::string text;
    bool usable;
    // the text as the warning quotes it, when not as given: user information and the values of
    // secret parameters masked
    std::optional<std::string> shown{};
  };
  const std::vector<endpoint_option> cases{
    { "wss://127.0.0.1:" + port + "/_appTelemetry", false },
    { "WS://127.0.0.1:" + port + "/_appTelemetry", false },
    { "http://127.0.0.1:" + port + "/_appTelemetry", false },
    { "ws://", false },
    { "ws://127.0.0.1:" + port + "/_appTelemetry", true },
    { "ws://u:Kd8Wq@127.0.0.1:9/x", false, "ws://***@127.0.0.1:9/x" },
    { "wss://u:Kd8Wq@127.0.0.1:9/x", false, "wss://***@127.0.0.1:9/x" },
    // a password holding "@", "/", ":" or "?": everything up to the last "@"
    { "ws://u:K@d/8:W?q@127.0.0.1:9/x", false, "ws://***@127.0.0.1:9/x" },
    { "ws://127.0.0.1:9/x?token=Kd8Wq", false, "ws://127.0.0.1:9/x?token=***" },
    { "ws://127.0.0.1:9/x?node=n1&Client_Secret=Kd8Wq&to%6Ben=Jv3Pz&pwd=",
      false,
      "ws://127.0.0.1:9/x?node=n1&Client_Secret=***&to%6Ben=***&pwd=" },
    { "ws://u:Kd8Wq@127.0.0.1:9/x?password=Jv3Pz", false, "ws://***@127.0.0.1:9/x?password=***" },
    // a host part that is no host name: user information without a password, a query without a
    // path, a fragment
    { "ws://Kd8Wq@127.0.0.1:" + port + "/_appTelemetry", false, "ws://***@127.0.0.1:" + port + "/_appTelemetry" },
    { "ws://Kd8Wq@localhost", false, "ws://***@localhost" },
    { "ws://127.0.0.1?token=Kd8Wq", false, "ws://127.0.0.1?token=***" },
    { "ws://127.0.0.1?access_token=Kd8Wq", false, "ws://127.0.0.1?access_token=***" },
    { "ws://127.0.0.1?x=1&secret=Kd8Wq", false, "ws://127.0.0.1?x=1&secret=***" },
    { "ws://127.0.0.1:9#token=Kd8Wq", false, "ws://127.0.0.1:9#token=***" },
    { "ws://127.0.0.1#x=1&api_key=Kd8Wq", false, "ws://127.0.0.1#x=1&api_key=***" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    tarnwick::test::log_capture logs;
    auto options = fast_options();
    options.app_telemetry_endpoint = c.text;
    // the map's collectors are never used in place of a configured endpoint
    start({ 1 }, options);
    const auto warning =
      "unable to use \"" + c.shown.value_or(c.text) + "\" as a app telemetry endpoint (expected ws:// and hostname)";
    EXPECT_EQ(logs.contains(warning), !c.usable);
    for (const auto* secret : { "Kd8Wq", "Jv3Pz" }) {
      EXPECT_FALSE(logs.contains(secret)) << secret;
    }
    if (!c.usable) {
      // one warning, and nothing connects: the meter records nothing
      const auto records = logs.take();
      EXPECT_EQ(std::count_if(records.begin(),
                              records.end(),
                              [&](const auto& r) { return r.message.find(warning) != std::string::npos; }),
                1);
      EXPECT_TRUE(std::none_of(records.begin(), records.end(), [](const auto& r) {
        return r.message.find("connecting app telemetry WebSocket") != std::string::npos;
      }));
      meter_->value_recorder("n", "")->update_counter(app_telemetry_counter::kv_r_total);
      std::vector<std::byte> out;
      meter_->generate_report(out);
      EXPECT_TRUE(out.empty());
      reporter_->stop();
      continue;
    }
    const auto sessions = wait({ { "open", 1 } });
    ASSERT_EQ(sessions.size(), 1U);
    EXPECT_EQ(sessions.at(0)["node"], 0);
    EXPECT_TRUE(logs.contains(R"(connecting app telemetry WebSocket.  {"hostname":"127.0.0.1"})"));
    // stopped before the next case's reporter takes its place, as the cluster's close stops it
    reporter_->stop();
  }
}

TEST_F(AppTelemetryReporter, SwitchedOffReporterNeverConnects)
{
  auto off = fast_options();
  off.enable_app_telemetry = false;
  cluster_credentials credentials{ cluster_->username(), cluster_->password() };
  app_telemetry_reporter disabled{ meter_, off, credentials, io_.ctx(), tls_ };
  disabled.update_config(map_of({ 0 }));
  // a second reporter, switched on, connects meanwhile; only its session reaches the collector
  start({ 0 });
  wait({ { "open", 1 } });
  EXPECT_EQ(control(*cluster_, "telemetrySessions").size(), 1U);
  disabled.stop();
}

TEST_F(AppTelemetryReporter, MapsWithoutCollectorsDisableTheMeterUntilOneHasThem)
{
  auto bare = map_of({ 0 });
  bare.nodes[0].app_telemetry_path.reset();
  cluster_credentials credentials{ cluster_->username(), cluster_->password() };
  reporter_ = std::make_unique<app_telemetry_reporter>(meter_, fast_options(), credentials, io_.ctx(), tls_);
  reporter_->update_config(bare);
  meter_->value_recorder("n", "")->update_counter(app_telemetry_counter::kv_r_total);
  std::vector<std::byte> out;
  meter_->generate_report(out);
  EXPECT_TRUE(out.empty());
  reporter_->update_config(map_of({ 2 }));
  EXPECT_EQ(wait({ { "open", 1 } }).at(0)["node"], 2);
}

TEST_F(AppTelemetryReporter, ConfigurationsWhileConnectedChangeTheListButStartNoSecondDialer)
{
  start({ 0 });
  wait({ { "open", 1 } });
  reporter_->update_config(map_of({ 1, 2 }));
  reporter_->update_config(map_of({ 1, 2 }));
  // the next connection, after the collector closes this one, goes to the new list
  control(*cluster_, "telemetryRequest", { { "fault", "close" } });
  // the collector marks its side closed when the socket's close arrives, which may come after
  // the client has dialled again
  const auto sessions = wait({ { "upgraded", 2 }, { "closed", 1 } });
  ASSERT_EQ(sessions.size(), 2U);
  EXPECT_NE(sessions.at(1)["node"], 0);
  EXPECT_FALSE(sessions.at(0)["open"].get<bool>());
}

TEST_F(AppTelemetryReporter, ConnectDeadlineOnEveryAddressEndsWithNoEndpointsLeft)
{
  const auto never = cluster_->description()["fixtures"]["neverAcceptPort"].get<std::uint16_t>();
  tarnwick::test::log_capture logs;
  start({}, never_accepting(never, 200ms));
  ASSERT_TRUE(wait_for_log(logs, "error from app telemetry endpoint"));
  reporter_->stop();
  std::string line;
  for (const auto& l : logs.at(tarnwick::core::logger::level::warn)) {
    if (l.rfind("error from app telemetry endpoint", 0) == 0) {
      line = l;
      break;
    }
  }
  ASSERT_FALSE(line.empty());
  const auto json = nlohmann::json::parse(line.substr(line.find('{')));
  EXPECT_EQ(json["message"], "no more endpoints to connect");
  EXPECT_EQ(json["ec"].get<std::string>().rfind("1002, ", 0), 0U) << json["ec"];
  EXPECT_EQ(json["hostname"], "127.0.0.1");
  EXPECT_EQ(json["connection_attempt"], 1);
  EXPECT_TRUE(logs.contains("connecting app telemetry WebSocket.  {\"hostname\":\"127.0.0.1\"}"));
}

TEST_F(AppTelemetryReporter, StopWhileDialingReconnectsNothing)
{
  const auto never = cluster_->description()["fixtures"]["neverAcceptPort"].get<std::uint16_t>();
  tarnwick::test::log_capture logs;
  start({}, never_accepting(never, 60s));
  ASSERT_TRUE(wait_for_log(logs, "connecting app telemetry WebSocket."));
  reporter_->stop();
  reporter_->update_config({});
  // the dialer's end (operation aborted) is the last thing that happens: wait for it on the I/O
  // threads by draining what is queued
  for (int i = 0; i < 3; ++i) {
    std::promise<void> drained;
    asio::post(io_.ctx(), [&drained]() { drained.set_value(); });
    drained.get_future().wait();
  }
  EXPECT_FALSE(logs.contains("error from app telemetry endpoint"));
  std::size_t connecting = 0;
  for (const auto& l : logs.at(tarnwick::core::logger::level::warn)) {
    connecting += l.rfind("connecting app telemetry WebSocket.", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(connecting, 1U);
}

TEST_F(AppTelemetryReporter, OverTlsWhenTheClusterUsesTls)
{
  tls_.load_verify_file(cluster_->ca_file());
  tls_.set_verify_mode(asio::ssl::verify_peer);
  auto options = fast_options();
  options.enable_tls = true;
  auto config = map_of({ 1 });
  config.nodes[0].services_tls.management = cluster_->port(1, "mgmtSSL");
  cluster_credentials credentials{ cluster_->username(), cluster_->password() };
  reporter_ = std::make_unique<app_telemetry_reporter>(meter_, options, credentials, io_.ctx(), tls_);
  reporter_->update_config(config);
  const auto session = wait({ { "open", 1 } }).at(0);
  EXPECT_TRUE(session["tls"].get<bool>());
  EXPECT_TRUE(session["authorized"].get<bool>());
  EXPECT_EQ(session["headers"]["host"], "127.0.0.1:" + std::to_string(cluster_->port(1, "mgmtSSL")));
  control(*cluster_, "telemetryRequest");
  EXPECT_EQ(wait({ { "reports", 1 } }).at(0)["reports"].at(0), "");
}
TEST_F(AppTelemetryReporter, CollectorOnTheIpv6Loopback)
{
  if (!cluster_->has_ipv6()) {
    GTEST_SKIP() << "no ::1 on this machine";
  }
  auto config = map_of({ 0 });
  config.nodes[0].hostname = "::1";
  cluster_credentials credentials{ cluster_->username(), cluster_->password() };
  reporter_ = std::make_unique<app_telemetry_reporter>(meter_, fast_options(), credentials, io_.ctx(), tls_);
  reporter_->update_config(config);
  const auto session = wait({ { "open", 1 } }).at(0);
  EXPECT_EQ(session["headers"]["host"], "[::1]:" + std::to_string(cluster_->port(0, "mgmt")));
}
// A random source that delivers nothing.
class empty_random_source : public tarnwick::core::RandomGeneratorProvider::platform
{
public:
  int open() override { return 0; }
  bool fill(void* /* destination */, std::uint32_t /* size */) override { return false; }
};

TEST_F(AppTelemetryReporter, ASessionWithoutAHandshakeKeyIsRetriedNotThrown)
{
  tarnwick::test::log_capture logs;
  tarnwick::core::RandomGeneratorProvider::setPlatformForTesting(std::make_shared<empty_random_source>());
  start({ 0 });
  const bool failed = wait_for_log(logs, "error from app telemetry endpoint");
  tarnwick::core::RandomGeneratorProvider::setPlatformForTesting(nullptr);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(control(*cluster_, "telemetrySessions").empty());
  // with the source back, the retry after the back-off gets through
  wait({ { "open", 1 } });
}
} // namespace
