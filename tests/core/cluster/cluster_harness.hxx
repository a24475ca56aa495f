#pragma once

// A cluster on an I/O context of its own, run by one thread that holds no work guard of its own:
// the thread's run returns once the cluster's close has released the cluster's guard and all that
// the close left behind has run. Origins and log helpers for the cluster suites.

#include "tests/core/http_session/http_fixture.hxx"
#include "tests/support/log_capture.hxx"
#include "tests/support/test_cluster.hxx"

#include "core/cluster.hxx"
#include "core/cluster_options.hxx"
#include "core/logger/logger.hxx"
#include "core/origin.hxx"

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace tarnwick::test::cluster {
using namespace std::chrono_literals;

class cluster_runner
{
public:
  cluster_runner()
    : thread_{ [this]() {
      ctx_.run();
      returned_.set_value();
    } }
  {
  }

  // A test that failed half-way still closes its cluster; work that outlives the close fails the
  // test instead of hanging it.
  ~cluster_runner()
  {
    close_and_wait();
    if (!run_returned(10s)) {
      ADD_FAILURE() << "the cluster's I/O context still had work 10 s after its close";
      ctx_.stop();
    }
    thread_.join();
  }

  cluster_runner(const cluster_runner&) = delete;
  cluster_runner& operator=(const cluster_runner&) = delete;
  cluster_runner(cluster_runner&&) = delete;
  cluster_runner& operator=(cluster_runner&&) = delete;

  core::cluster& cluster() { return cluster_; }
  [[nodiscard]] std::thread::id io_thread_id() const { return thread_.get_id(); }

  // The open's answer when it came before open_in_background returned, else nothing.
  std::optional<std::error_code> open(const core::origin& origin)
  {
    std::optional<std::error_code> answer;
    cluster_.open_in_background(origin, [&answer](std::error_code ec) { answer = ec; });
    return answer;
  }

  // Closes and waits for the close handler; false when it did not run within 15 s.
  bool close_and_wait()
  {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    cluster_.close([done]() { done->set_value(); });
    return future.wait_for(15s) == std::future_status::ready;
  }

  bool run_returned(std::chrono::seconds limit) { return finished_.wait_for(limit) == std::future_status::ready; }

  [[nodiscard]] bool configured()
  {
    auto [ec, manager] = cluster_.http_session_manager();
    return !ec && manager && manager->is_configured();
  }

private:
  asio::io_context ctx_{};
  // made before the thread starts: its work guard keeps run() from returning at once
  core::cluster cluster_{ ctx_ };
  std::promise<void> returned_{};
  std::future<void> finished_{ returned_.get_future() };
  std::thread thread_;
};

// The suites' fixture: one test cluster of `Nodes` nodes per suite, reset before each test.
template<std::size_t Nodes>
class cluster_suite : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { cluster_ = new test_cluster({ Nodes }); }
  static void TearDownTestSuite()
  {
    delete cluster_;
    cluster_ = nullptr;
  }
  void SetUp() override { http::control(*cluster_, "reset"); }

  static inline test_cluster* cluster_{ nullptr };
};
class cluster_test : public cluster_suite<2>
{};

// The answer of one request through the cluster, checked to come exactly once.
template<typename Request>
typename Request::response_type
run(core::cluster& cluster, Request request)
{
  using response_type = typename Request::response_type;
  auto probe = std::make_shared<http::once_probe<response_type>>();
  cluster.execute(std::move(request), [probe](response_type response) { probe->set(std::move(response)); });
  auto got = probe->wait();
  EXPECT_TRUE(got.has_value());
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(probe->calls(), 1);
  return got.value_or(response_type{});
}

// Options against the test cluster: no DNS SRV (nothing may ask the machine's nameserver) and
// the default network.
inline core::cluster_options
test_options()
{
  auto options = http::default_options();
  options.enable_dns_srv = false;
  return options;
}

// The test cluster's nodes by their key-value ports (TLS or plain).
inline core::origin
origin_of(const test_cluster& cluster,
          const std::vector<std::size_t>& nodes,
          core::cluster_options options = test_options(),
          core::cluster_credentials credentials = {})
{
  if (credentials.username.empty() && credentials.certificate_path.empty()) {
    credentials = http::credentials_of(cluster);
  }
  const char* service = options.enable_tls ? "kvSSL" : "kv";
  core::origin origin{ credentials, "127.0.0.1", cluster.port(nodes.at(0), service), options };
  core::origin::node_list list;
  for (auto node : nodes) {
    list.emplace_back("127.0.0.1", std::to_string(cluster.port(node, service)));
  }
  origin.set_nodes(list);
  return origin;
}

// Log statements of the capture that contain the text.
inline std::size_t
count_lines(const log_capture& log, std::string_view text)
{
  std::size_t n = 0;
  for (auto lvl : { core::logger::level::trace,
                    core::logger::level::debug,
                    core::logger::level::info,
                    core::logger::level::warn,
                    core::logger::level::err,
                    core::logger::level::critical }) {
    for (const auto& message : log.at(lvl)) {
      n += message.find(text) != std::string::npos ? 1 : 0;
    }
  }
  return n;
}

// The cluster id, as the open's first log line names it (the foreground open's line starts
// "open cluster, id: \"").
inline std::string
cluster_id_of(const log_capture& log, std::string_view marker = "open cluster in background, id: \"")
{
  for (const auto& message : log.at(core::logger::level::debug)) {
    if (auto at = message.find(marker); at != std::string::npos) {
      return message.substr(at + marker.size(), 36);
    }
  }
  return {};
}

// Live connections of every node and service, as the test cluster counts them.
inline int
live_connections(const test_cluster& cluster)
{
  int live = 0;
  const auto stats = http::control(cluster, "stats");
  for (const auto& node : stats.at("liveConnections")) {
    for (const auto& [service, count] : node.items()) {
      live += count.get<int>();
    }
  }
  return live;
}
} // namespace tarnwick::test::cluster
