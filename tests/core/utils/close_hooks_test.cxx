#include "core/utils/close_hooks.hxx"

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {
using tarnwick::core::utils::close_hooks;

// Hooks run once, in the order they were added; a withdrawn one (its subscription gone or
// released) never runs; one added after the run is posted to the context, not run inline nor lost.
TEST(CloseHooks, RunOnceInOrderWithoutTheWithdrawnAndPostTheLate)
{
  asio::io_context ctx{};
  auto hooks = std::make_shared<close_hooks>(ctx);
  std::vector<std::string> ran;
  auto first = hooks->add([&ran]() { ran.emplace_back("first"); });
  {
    auto gone = hooks->add([&ran]() { ran.emplace_back("gone"); });
  }
  auto released = hooks->add([&ran]() { ran.emplace_back("released"); });
  released.release();
  auto moved_from = hooks->add([&ran]() { ran.emplace_back("moved"); });
  close_hooks::subscription moved_to{ std::move(moved_from) };
  auto reassigned = hooks->add([&ran]() { ran.emplace_back("reassigned away"); });
  reassigned = hooks->add([&ran]() { ran.emplace_back("reassigned"); });
  EXPECT_EQ(hooks->size(), 3U);

  hooks->run();
  EXPECT_EQ(ran, (std::vector<std::string>{ "first", "moved", "reassigned" }));
  EXPECT_EQ(hooks->size(), 0U);
  hooks->run();
  EXPECT_EQ(ran.size(), 3U);

  auto late = hooks->add([&ran]() { ran.emplace_back("late"); });
  EXPECT_EQ(ran.size(), 3U);
  EXPECT_EQ(ctx.run(), 1U);
  EXPECT_EQ(ran.back(), "late");
}

// try_add keeps a hook as add does until the run; after it, it answers nothing and lets the hook
// go at once: nothing is posted to the context, which may never run again.
TEST(CloseHooks, TryAddKeepsUntilTheRunAndDropsAfterIt)
{
  asio::io_context ctx{};
  auto hooks = std::make_shared<close_hooks>(ctx);
  std::vector<std::string> ran;
  auto kept = hooks->try_add([&ran]() { ran.emplace_back("kept"); });
  ASSERT_TRUE(kept);
  {
    auto withdrawn = hooks->try_add([&ran]() { ran.emplace_back("withdrawn"); });
  }
  EXPECT_EQ(hooks->size(), 1U);
  hooks->run();
  EXPECT_EQ(ran, std::vector<std::string>{ "kept" });

  auto held = std::make_shared<int>(0);
  auto late = hooks->try_add([&ran, held]() { ran.emplace_back("late"); });
  EXPECT_FALSE(late);
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_EQ(ctx.run(), 0U);
  EXPECT_EQ(ran.size(), 1U);
}

// A hook may withdraw other hooks or add new ones while the run calls it, and a subscription may
// outlive its hooks.
TEST(CloseHooks, HooksMayTouchTheHooksWhileTheyRun)
{
  asio::io_context ctx{};
  auto hooks = std::make_shared<close_hooks>(ctx);
  int later_runs = 0;
  close_hooks::subscription later{};
  close_hooks::subscription added{};
  auto first = hooks->add([&]() {
    later.release();
    added = hooks->add([&later_runs]() { ++later_runs; });
  });
  later = hooks->add([&later_runs]() { later_runs += 10; });
  hooks->run();
  // taken out before the first ran: the withdrawn one still runs, the added one is posted
  EXPECT_EQ(later_runs, 10);
  ctx.run();
  EXPECT_EQ(later_runs, 11);
  hooks.reset();
  first.release();
}

// Adds, releases and the run from several threads: every hook that is not withdrawn runs once.
TEST(CloseHooks, ConcurrentAddsAndReleasesAroundTheRun)
{
  asio::io_context ctx{};
  auto hooks = std::make_shared<close_hooks>(ctx);
  std::atomic<int> runs{ 0 };
  std::vector<std::thread> threads;
  std::vector<std::vector<close_hooks::subscription>> kept(4);
  for (std::size_t t = 0; t < kept.size(); ++t) {
    threads.emplace_back([&, t]() {
      for (int i = 0; i < 500; ++i) {
        auto subscription = hooks->add([&runs]() { runs.fetch_add(1); });
        if (i % 2 == 0) {
          kept[t].push_back(std::move(subscription));
        }
      }
    });
  }
  threads.emplace_back([&hooks]() { hooks->run(); });
  for (auto& thread : threads) {
    thread.join();
  }
  ctx.run();
  // the kept half always runs, run or posted; of the dropped half those added after the run ran
  EXPECT_GE(runs.load(), 1000);
  EXPECT_LE(runs.load(), 2000);
}
} // namespace
