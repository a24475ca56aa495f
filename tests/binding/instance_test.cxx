// The connection instance without a JavaScript engine: its I/O thread and its registration with
// the environment.
#include "src/environment_state.hxx"
#include "src/instance.hxx"

#include "tests/support/log_capture.hxx"

#include <asio/post.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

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
} // namespace
