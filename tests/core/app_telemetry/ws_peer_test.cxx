// The reporter's WebSocket session against a collector built on the npm `ws` server.

#include "prometheus_text.hxx"

#include "../../support/child_process.hxx"
#include "../../support/io_thread.hxx"

#include "core/crypto/base64.hxx"
#include "core/metrics/app_telemetry_meter.hxx"
#include "core/metrics/app_telemetry_reporter.hxx"
#include "core/topology/configuration.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
using namespace std::chrono_literals;
using tarnwick::core::app_telemetry_counter;
using tarnwick::core::app_telemetry_meter;
using tarnwick::core::app_telemetry_reporter;
using tarnwick::core::cluster_options;
using namespace tarnwick::test::app_telemetry;

// ws_collector.mjs as a child process, read one JSON event line at a time.
class ws_collector
{
public:
  explicit ws_collector(const std::string& credentials)
  {
    const auto child = tarnwick::test::spawn_piped(
      { "node", std::string(TWPP_SOURCE_DIR) + "/tests/core/app_telemetry/ws_collector.mjs", credentials });
    pid_ = child.pid;
    stdin_ = child.stdin_fd;
    stdout_ = child.stdout_fd;
    port_ = next()["port"].get<std::uint16_t>();
  }

  ~ws_collector()
  {
    ::close(stdin_);
    ::close(stdout_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  ws_collector(const ws_collector&) = delete;
  ws_collector& operator=(const ws_collector&) = delete;
  ws_collector(ws_collector&&) = delete;
  ws_collector& operator=(ws_collector&&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }

  // The next event; throws after 20 s without one.
  nlohmann::json next()
  {
    const auto limit = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      if (const auto eol = buffer_.find('\n'); eol != std::string::npos) {
        auto line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 1);
        return nlohmann::json::parse(line);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        throw std::runtime_error("no event from the ws collector");
      }
      pollfd p{ stdout_, POLLIN, 0 };
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        continue;
      }
      char chunk[4096];
      const auto n = ::read(stdout_, chunk, sizeof(chunk));
      if (n <= 0) {
        throw std::runtime_error("the ws collector exited");
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Events up to and including the first of that kind.
  nlohmann::json until(const std::string& event, std::vector<nlohmann::json>* seen = nullptr)
  {
    for (;;) {
      auto e = next();
      if (seen != nullptr) {
        seen->push_back(e);
      }
      if (e["event"] == event) {
        return e;
      }
    }
  }

private:
  pid_t pid_{ -1 };
  int stdin_{ -1 };
  int stdout_{ -1 };
  std::string buffer_{};
  std::uint16_t port_{ 0 };
};

struct reporter_run
{
  reporter_run(std::uint16_t port, tarnwick::core::cluster_credentials credentials)
  {
    cluster_options options;
    options.enable_app_telemetry = true;
    options.app_telemetry_endpoint = "ws://127.0.0.1:" + std::to_string(port) + "/_appTelemetry";
    reporter = std::make_unique<app_telemetry_reporter>(meter, options, credentials, io.ctx(), tls);
    reporter->update_config({});
  }
  ~reporter_run() { reporter->stop(); }
  reporter_run(const reporter_run&) = delete;
  reporter_run& operator=(const reporter_run&) = delete;
  reporter_run(reporter_run&&) = delete;
  reporter_run& operator=(reporter_run&&) = delete;

  tarnwick::test::io_thread io{ 2, tarnwick::test::io_thread::on_exit::discard };
  asio::ssl::context tls{ asio::ssl::context::tls_client };
  std::shared_ptr<app_telemetry_meter> meter{ std::make_shared<app_telemetry_meter>() };
  std::unique_ptr<app_telemetry_reporter> reporter{};
};

TEST(AppTelemetryWsPeer, UpgradeReportAndPingPongWithTheWsServer)
{
  ws_collector collector{ "u:p" };
  reporter_run run{ collector.port(), { "u", "p" } };
  run.meter->value_recorder("node-1", "b")->update_counter(app_telemetry_counter::query_r_total);
  const auto open = collector.until("open");
  EXPECT_EQ(open["host"], "127.0.0.1:" + std::to_string(collector.port()));
  EXPECT_EQ(open["path"], "/_appTelemetry");
  std::vector<nlohmann::json> seen;
  const auto message = collector.until("message", &seen);
  EXPECT_TRUE(message["binary"].get<bool>());
  const auto payload = tarnwick::core::base64::decode_to_string(message["payload"].get<std::string>());
  ASSERT_FALSE(payload.empty());
  EXPECT_EQ(payload[0], '\0');
  const auto samples = parse_exposition(payload.substr(1));
  const auto* total = find_sample(samples, "sdk_query_r_total", { { "node_uuid", "node-1" }, { "bucket", "b" } });
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(total->value, 1U);
  // ws answers the client's ping by itself; the client answers the server's "abc" (ws reports the
  // pong it gets)
  if (std::none_of(seen.begin(), seen.end(), [](const auto& e) { return e["event"] == "pong"; })) {
    collector.until("pong", &seen);
  }
  for (const auto& e : seen) {
    if (e["event"] == "pong") {
      EXPECT_EQ(e["payload"], "abc");
    }
  }
  if (std::none_of(seen.begin(), seen.end(), [](const auto& e) { return e["event"] == "ping"; })) {
    collector.until("ping");
  }
}

TEST(AppTelemetryWsPeer, RefusedCredentialsAreRetried)
{
  ws_collector collector{ "u:p" };
  reporter_run run{ collector.port(), { "u", "wrong" } };
  collector.until("refused");
  // one endpoint: after the first refusal the reporter backs off and asks again
  collector.until("refused");
}
} // namespace
