// The reporter, its dialer and its WebSocket session against the test cluster's collector.

#include "prometheus_text.hxx"

#include "../../support/io_thread.hxx"
#include "../../support/log_capture.hxx"
#include "../../support/test_cluster.hxx"
#include "../http_session/http_fixture.hxx"

#include "core/crypto/base64.hxx"
#include "core/metrics/app_telemetry_meter.hxx"
#include "core/metrics/app_telemetry_reporter.hxx"
#include "core/topology/configuration.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>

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
    { "fragmented", "" },
  };
  start({ 2 });
  int upgraded = 1;
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    wait({ { "open", 1 }, { "upgraded", upgraded } });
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
    wait({ { "upgraded", upgraded } });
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
