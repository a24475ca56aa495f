// The connection instance without a JavaScript engine: its I/O thread and its registration with
// the environment.
#include "src/environment_state.hxx"
#include "src/instance.hxx"

#include "tests/core/kv_session/cluster_control.hxx"
#include "tests/support/log_capture.hxx"
#include "tests/support/test_cluster.hxx"

#include "core/origin.hxx"
#include "core/utils/connection_string.hxx"

#include <asio/post.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

namespace {
using namespace std::chrono_literals;
using tarnwick::core::logger::level;

TEST(binding_instance, a_handler_that_throws_is_logged_and_the_context_runs_on)
{
  tarnwick::test::log_capture logs;
  auto environment = std::make_shared<norvik::EnvironmentState>();
  auto instance = norvik::Instance::create(environment, {});
  EXPECT_EQ(environment->instances.count(instance.get()), 1U);

  auto& ctx = instance->cluster().io_context();
  std::promise<void> ran;
  asio::post(ctx, [] { throw std::runtime_error("a handler failed"); });
  asio::post(ctx, [] { throw 42; });
  asio::post(ctx, [&ran] { ran.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_THAT(logs.at(level::err), testing::ElementsAre("a handler failed", "Unknown exception"));

  instance->stopAndJoin();
  instance.reset();
  EXPECT_TRUE(environment->instances.empty());
}

// Open key-value connections of the cluster's nodes, as the cluster counts them.
int
live_kv(const tarnwick::test::test_cluster& cluster)
{
  int open = 0;
  const auto stats = tarnwick::test::cluster_control(cluster.control_url(), "stats");
  for (const auto& counts : stats.at("liveConnections")) {
    open += counts.value("kv", 0) + counts.value("kvSSL", 0);
  }
  return open;
}

bool
eventually(const std::function<bool()>& done)
{
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The environment's teardown of a connection whose cluster has its sessions up: the cluster's and
// the bucket's key-value sessions. Their stops run on the I/O thread after the close has answered.
TEST(binding_instance, the_environment_teardown_ends_the_sessions_of_an_open_cluster)
{
  tarnwick::test::test_cluster cluster{ { 1 } };
  auto environment = std::make_shared<norvik::EnvironmentState>();
  auto instance = norvik::Instance::create(environment, {});
  tarnwick::core::cluster_credentials credentials{};
  credentials.username = cluster.username();
  credentials.password = cluster.password();
  const tarnwick::core::origin origin{
    credentials, tarnwick::core::utils::parse_connection_string(cluster.connection_string(), {})
  };
  std::promise<std::error_code> opened;
  instance->cluster().open_in_background(origin, [&opened](std::error_code ec) { opened.set_value(ec); });
  ASSERT_FALSE(opened.get_future().get());
  std::promise<std::error_code> bucket;
  instance->cluster().open_bucket(cluster.buckets().at(0), [&bucket](std::error_code ec) { bucket.set_value(ec); });
  auto bucket_opened = bucket.get_future();
  ASSERT_EQ(bucket_opened.wait_for(30s), std::future_status::ready);
  ASSERT_FALSE(bucket_opened.get());
  ASSERT_TRUE(eventually([&cluster] { return live_kv(cluster) == 2; }));

  instance->stopAndJoin();
  instance.reset();
  EXPECT_TRUE(eventually([&cluster] { return live_kv(cluster) == 0; })) << live_kv(cluster) << " still open";
}
} // namespace
