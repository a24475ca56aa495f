#include "cluster_harness.hxx"

#include "core/error_codes.hxx"
#include "core/http_component.hxx"
#include "core/http_request.hxx"
#include "core/io/http_session_manager.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test;
using namespace tarnwick::test::cluster;
using namespace std::chrono_literals;

class ClusterCloseTest : public cluster_test
{};

core::http_request
slow_quellar(const std::string& id)
{
  core::http_request request{};
  request.type = core::service_type::analytics;
  request.method = "POST";
  request.path = "/api/v1/request";
  request.headers["content-type"] = "application/json";
  request.body = nlohmann::json{
    { "statement", R"(/*tw:{"delayHeadersMs":20000}*/ SELECT 1)" }, { "client_context_id", id }
  }.dump();
  request.client_context_id = id;
  request.timeout = 60s;
  return request;
}

// Close answers every HTTP request exactly once with request_canceled, those on the wire and
// those still waiting for the first configuration alike, and leaves nothing running: the I/O
// thread's run returns and the test cluster sees no live connection.
TEST_F(ClusterCloseTest, CloseCancelsHttpRequestsInFlightAndDeferredOnce)
{
  struct close_case
  {
    std::string name;
    bool configured;
  };
  for (const auto& c : std::vector<close_case>{ { "in flight", true }, { "deferred", false } }) {
    SCOPED_TRACE(c.name);
    constexpr int requests = 8;
    std::vector<std::atomic_int> calls(requests);
    std::vector<http::once_probe<std::error_code>> results(requests);
    {
      cluster_runner runner;
      auto options = test_options();
      core::origin origin = origin_of(*cluster_, { 0, 1 }, options);
      if (!c.configured) {
        // a node that takes the connection and never answers: the open neither ends nor fails
        options.connect_timeout = 60s;
        options.bootstrap_timeout = 60s;
        origin = core::origin{
          http::credentials_of(*cluster_), "127.0.0.1", http::fixture_port(*cluster_, "neverAcceptPort"), options
        };
      }
      ASSERT_EQ(runner.open(origin), std::error_code{});
      if (c.configured) {
        ASSERT_TRUE(http::eventually([&]() { return runner.configured(); }));
      }
      core::http_component component(runner.cluster().io_context(), runner.cluster());
      for (int i = 0; i < requests; ++i) {
        auto op =
          component.do_http_request_buffered(slow_quellar(c.name + "-" + std::to_string(i)),
                                             [&calls, &results, i](core::buffered_http_response, std::error_code ec) {
                                               calls[static_cast<std::size_t>(i)].fetch_add(1);
                                               results[static_cast<std::size_t>(i)].set(ec);
                                             });
        ASSERT_TRUE(op.has_value());
      }
      if (c.configured) {
        ASSERT_TRUE(http::eventually([&]() {
          return http::control(*cluster_, "stats").at("quellarAttempts").size() == static_cast<std::size_t>(requests);
        }));
      } else {
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(runner.configured());
      }
      ASSERT_TRUE(runner.close_and_wait());
      EXPECT_TRUE(runner.run_returned(10s));
      for (int i = 0; i < requests; ++i) {
        EXPECT_EQ(results[static_cast<std::size_t>(i)].wait(), errc::make_error_code(errc::common::request_canceled));
      }
      // the component answers at once now, and its callback never runs
      auto refused = component.do_http_request_buffered(slow_quellar("after-close"), [](auto, auto) { ADD_FAILURE(); });
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error(), errc::make_error_code(errc::network::cluster_closed));
    }
    for (int i = 0; i < requests; ++i) {
      EXPECT_EQ(calls[static_cast<std::size_t>(i)].load(), 1) << "request " << i;
    }
    EXPECT_TRUE(http::eventually([&]() { return live_connections(*cluster_) == 0; })) << live_connections(*cluster_);
    http::control(*cluster_, "reset");
  }
}

// Every close answers once: the first on the I/O thread after the cluster has stopped, a second
// one at once on the caller's thread, also for a cluster that was never opened; a stopped cluster
// refuses to open.
TEST_F(ClusterCloseTest, EachCloseAnswersOnce)
{
  for (bool opened : { false, true }) {
    SCOPED_TRACE(opened ? "opened" : "never opened");
    cluster_runner runner;
    if (opened) {
      ASSERT_EQ(runner.open(origin_of(*cluster_, { 0 })), std::error_code{});
      ASSERT_TRUE(http::eventually([&]() { return runner.configured(); }));
    }
    http::once_probe<std::thread::id> first;
    http::once_probe<std::thread::id> second;
    runner.cluster().close([&first]() { first.set(std::this_thread::get_id()); });
    bool second_at_once = false;
    runner.cluster().close([&second, &second_at_once]() {
      second_at_once = true;
      second.set(std::this_thread::get_id());
    });
    EXPECT_TRUE(second_at_once);
    EXPECT_EQ(second.wait(), std::this_thread::get_id());
    EXPECT_EQ(first.wait(), runner.io_thread_id());
    EXPECT_TRUE(runner.run_returned(10s));
    EXPECT_EQ(first.calls(), 1);
    EXPECT_EQ(second.calls(), 1);
    EXPECT_EQ(runner.open(origin_of(*cluster_, { 0 })), errc::make_error_code(errc::network::cluster_closed));
    EXPECT_EQ(runner.cluster().origin().first, errc::make_error_code(errc::network::cluster_closed));
    EXPECT_TRUE(http::eventually([&]() { return live_connections(*cluster_) == 0; }));
  }
}
} // namespace
