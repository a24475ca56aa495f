// The connection instance without a JavaScript engine: its I/O thread and its registration with
// the environment.
#include "src/environment_state.hxx"
#include "src/instance.hxx"

#include "tests/core/kv_session/cluster_control.hxx"
#include "tests/support/instrumented_build.hxx"
#include "tests/support/log_capture.hxx"
#include "tests/support/test_cluster.hxx"

#include "core/origin.hxx"
#include "core/quellar/error_codes.hxx"
#include "core/quellar/query_options.hxx"
#include "core/utils/connection_string.hxx"

#include <asio/post.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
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
eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = 30s)
{
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The threads of this process, as the kernel lists them.
std::ptrdiff_t
threads_now()
{
  const std::filesystem::directory_iterator tasks{ "/proc/self/task" };
  return std::distance(begin(tasks), end(tasks));
}

tarnwick::core::origin
origin_of(const tarnwick::test::test_cluster& cluster)
{
  tarnwick::core::cluster_credentials credentials{};
  credentials.username = cluster.username();
  credentials.password = cluster.password();
  return { credentials, tarnwick::core::utils::parse_connection_string(cluster.connection_string(), {}) };
}

// What a shut-down Connection keeps: its instance, with a closed cluster. The I/O thread and the
// resolver's thread that its sessions started both end after the close, while the instance is
// still held; neither waits for the instance to go.
TEST(binding_instance, no_thread_outlives_the_close_of_a_held_instance)
{
  tarnwick::test::test_cluster cluster{ { 1 } };
  auto environment = std::make_shared<norvik::EnvironmentState>();
  // A sanitizer's runtime starts a thread of its own with the first thread the program makes.
  std::thread{ [] {} }.join();
  const auto before = threads_now();
  auto instance = norvik::Instance::create(environment, {});
  std::promise<std::error_code> opened;
  instance->cluster().open_in_background(origin_of(cluster), [&opened](std::error_code ec) { opened.set_value(ec); });
  ASSERT_FALSE(opened.get_future().get());
  // the session has resolved the node's name and is up
  ASSERT_TRUE(eventually([&cluster] { return live_kv(cluster) == 1; }));
  EXPECT_GE(threads_now(), before + 2) << "the I/O thread and the resolver's thread";

  std::promise<void> closed;
  instance->cluster().close([&closed] { closed.set_value(); });
  ASSERT_EQ(closed.get_future().wait_for(30s), std::future_status::ready);
  const auto bound = tarnwick::test::instrumented_build ? 5000ms : 1000ms;
  EXPECT_TRUE(eventually([before] { return threads_now() <= before; }, bound))
    << threads_now() - before << " threads more than before the instance";
  EXPECT_TRUE(eventually([&cluster] { return live_kv(cluster) == 0; })) << live_kv(cluster) << " still open";

  // The held instance still answers, at once, on a context whose services have ended: a query is
  // refused as on any closed cluster.
  tarnwick::core::quellar::query_options options{};
  options.statement = "SELECT 1";
  auto started = instance->agent().execute_query(options, [](auto&&...) {});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().ec, tarnwick::core::quellar::client_errc::cluster_closed);

  instance.reset();
  EXPECT_TRUE(environment->instances.empty());
}

// The environment's teardown of a connection whose cluster has its sessions up: the cluster's and
// the bucket's key-value sessions. Their stops run on the I/O thread after the close has answered.
TEST(binding_instance, the_environment_teardown_ends_the_sessions_of_an_open_cluster)
{
  tarnwick::test::test_cluster cluster{ { 1 } };
  auto environment = std::make_shared<norvik::EnvironmentState>();
  auto instance = norvik::Instance::create(environment, {});
  std::promise<std::error_code> opened;
  instance->cluster().open_in_background(origin_of(cluster), [&opened](std::error_code ec) { opened.set_value(ec); });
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
