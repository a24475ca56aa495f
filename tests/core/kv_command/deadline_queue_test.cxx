#include "core/io/kv_deadline_queue.hxx"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using tarnwick::core::io::kv_deadline;
using tarnwick::core::io::kv_deadline_queue;

namespace {
using clock_type = std::chrono::steady_clock;

// One deadline's owner: records when its expiry ran.
struct owner
{
  owner(asio::io_context& ctx, std::size_t index_, std::vector<std::size_t>& fired_)
    : deadline{ ctx }
    , index{ index_ }
    , fired{ fired_ }
  {
  }

  kv_deadline deadline;
  std::size_t index;
  std::vector<std::size_t>& fired;
  clock_type::time_point fired_at{};
  int expiries{ 0 };
  // run by the expiry after recording it
  std::function<void()> then{};
};

void
expire(void* target)
{
  auto* o = static_cast<owner*>(target);
  o->fired_at = clock_type::now();
  ++o->expiries;
  o->fired.push_back(o->index);
  if (o->then) {
    o->then();
  }
}

struct armed
{
  std::chrono::milliseconds timeout;
  bool cancelled;
};

// Deadlines of several timeouts armed in one go, some cancelled: the others expire once each, not
// before their time, in the order of their times whatever the order they were armed in; the
// cancelled never do, and once none is left the context has no work (run() returns).
TEST(KvDeadlineQueue, ExpiresInTimeOrderAcrossTimeoutsAndSkipsTheCancelled)
{
  struct row
  {
    const char* name;
    std::vector<armed> deadlines;
  };
  const std::vector<row> table{
    { "one timeout", { { 30ms, false }, { 30ms, false }, { 30ms, true }, { 30ms, false } } },
    { "a later timeout armed first", { { 120ms, false }, { 20ms, false }, { 120ms, false }, { 20ms, false } } },
    { "front cancelled, the wait stays", { { 20ms, true }, { 60ms, false }, { 20ms, true }, { 90ms, false } } },
    { "every one cancelled", { { 40ms, true }, { 10ms, true } } },
    { "more timeouts than lanes",
      { { 95ms, false },
        { 90ms, false },
        { 85ms, false },
        { 80ms, false },
        { 75ms, false },
        { 70ms, false },
        { 65ms, false },
        { 60ms, false },
        { 55ms, false },
        { 50ms, false },
        { 45ms, false },
        { 40ms, false },
        { 35ms, false },
        { 30ms, false },
        { 25ms, false },
        { 20ms, false },
        { 15ms, false },
        { 10ms, true },
        { 5ms, false } } },
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.name);
    asio::io_context ctx{};
    std::vector<std::size_t> fired{};
    std::vector<std::shared_ptr<owner>> owners{};
    std::vector<clock_type::time_point> expiries{};
    const auto start = clock_type::now();
    for (std::size_t i = 0; i < r.deadlines.size(); ++i) {
      auto o = std::make_shared<owner>(ctx, i, fired);
      const auto at = start + r.deadlines[i].timeout;
      o->deadline.arm(at, r.deadlines[i].timeout, o, &expire);
      owners.push_back(o);
      expiries.push_back(at);
    }
    auto& queue = asio::use_service<kv_deadline_queue>(ctx);
    EXPECT_EQ(queue.size(), r.deadlines.size());
    for (std::size_t i = 0; i < r.deadlines.size(); ++i) {
      if (r.deadlines[i].cancelled) {
        EXPECT_EQ(owners[i]->deadline.cancel(), owners[i]) << "the queue gives back the owner it held";
        EXPECT_EQ(owners[i]->deadline.cancel(), nullptr) << "a second cancel finds nothing";
      }
    }
    ctx.run();
    EXPECT_EQ(queue.size(), 0U);

    std::vector<std::size_t> expected{};
    for (std::size_t i = 0; i < r.deadlines.size(); ++i) {
      if (!r.deadlines[i].cancelled) {
        expected.push_back(i);
      }
    }
    std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
      return r.deadlines[a].timeout < r.deadlines[b].timeout;
    });
    EXPECT_EQ(fired, expected);
    for (std::size_t i = 0; i < r.deadlines.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(owners[i]->expiries, r.deadlines[i].cancelled ? 0 : 1);
      if (!r.deadlines[i].cancelled) {
        EXPECT_GE(owners[i]->fired_at, expiries[i]);
      }
      // the queue let go of every owner: ours is the last reference
      EXPECT_EQ(owners[i].use_count(), 1);
    }
  }
}

// A deadline armed for an earlier time than the one the queue waits for cuts the wait short; one
// armed again moves; one armed from another's expiry expires in a later sweep; a far deadline
// cancelled from another thread leaves no wait behind.
TEST(KvDeadlineQueue, EarlierMovedAndChainedDeadlinesAndACancelFromAnotherThread)
{
  asio::io_context ctx{};
  std::vector<std::size_t> fired{};
  const auto start = clock_type::now();
  auto late = std::make_shared<owner>(ctx, 0, fired);
  late->deadline.arm(start + 10s, 10s, late, &expire);
  auto moved = std::make_shared<owner>(ctx, 1, fired);
  moved->deadline.arm(start + 5s, 5s, moved, &expire);
  moved->deadline.arm(start + 40ms, 40ms, moved, &expire);
  auto chained = std::make_shared<owner>(ctx, 3, fired);
  auto early = std::make_shared<owner>(ctx, 2, fired);
  early->then = [chained, start]() { chained->deadline.arm(start + 60ms, 60ms, chained, &expire); };
  early->deadline.arm(start + 20ms, 20ms, early, &expire);

  std::thread canceller([&late, start]() {
    std::this_thread::sleep_until(start + 100ms);
    EXPECT_EQ(late->deadline.cancel(), late);
  });
  ctx.run();
  canceller.join();
  EXPECT_LT(clock_type::now() - start, 5s) << "the far deadline was cancelled: nothing should have waited for it";
  EXPECT_EQ(fired, (std::vector<std::size_t>{ 2, 1, 3 }));
  EXPECT_EQ(late->expiries, 0);
  EXPECT_EQ(moved->expiries, 1);
  EXPECT_GE(moved->fired_at, start + 40ms);
  EXPECT_GE(chained->fired_at, start + 60ms);
}

// The context going away with deadlines armed: none expires, each owner is let go.
TEST(KvDeadlineQueue, ContextDestroyedWithDeadlinesArmedReleasesTheirOwners)
{
  std::vector<std::size_t> fired{};
  std::weak_ptr<owner> left{};
  {
    asio::io_context ctx{};
    auto o = std::make_shared<owner>(ctx, 0, fired);
    o->deadline.arm(clock_type::now() + 1h, 1h, o, &expire);
    left = o;
    o.reset();
    EXPECT_FALSE(left.expired()) << "the queue holds the owner while its deadline is armed";
  }
  EXPECT_TRUE(left.expired());
  EXPECT_TRUE(fired.empty());
}
} // namespace
