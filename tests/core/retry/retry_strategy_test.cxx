/*
 * Covers the parts a retry decision is built from: calculators that turn an attempt count into a
 * delay, the best-effort strategy that applies one to a request and a reason, and the context that
 * keeps the count and the reasons. The strategy reads the count from the request and leaves it
 * unchanged, so recording an attempt is up to the caller. The strategy tests therefore bring a
 * context to a given count first and then ask. The remaining tests check the context alone: its
 * accounting, copies and moves, and recording from several threads.
 */
#include "core/backoff_calculator.hxx"
#include "core/best_effort_retry_strategy.hxx"
#include "core/io/retry_context.hxx"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace {
using tarnwick::retry_reason;
using namespace std::chrono_literals;

TEST(Backoff, ControlledBackoffTable)
{
  // The top delay is reached at count 5 and holds from there on. SIZE_MAX guards against a count
  // that is incremented, or used as an index, without a bound.
  const std::vector<std::pair<std::size_t, std::chrono::milliseconds>> table{
    { 0, 1ms },    { 1, 10ms },   { 2, 50ms },         { 3, 100ms },         { 4, 500ms },
    { 5, 1000ms }, { 6, 1000ms }, { 1000000, 1000ms }, { SIZE_MAX, 1000ms },
  };
  for (const auto& [attempts, delay] : table) {
    EXPECT_EQ(tarnwick::controlled_backoff(attempts), delay) << attempts;
  }
}

TEST(Backoff, ExponentialCalculatorTable)
{
  struct row
  {
    std::chrono::milliseconds minimum;
    std::chrono::milliseconds maximum;
    double factor;
    std::vector<std::chrono::milliseconds> delays; // for attempts 0, 1, 2, ...
  };
  // Minimum, maximum and factor values that are not positive fall back to 1 ms, 500 ms and 2, so
  // the first row goes from 256 to 500 instead of 512. A maximum below the minimum yields the
  // minimum throughout. Fractions are dropped only at the end: 3 ms times 1.5 cubed is 10.125 and
  // gives 10 ms, whereas multiplying the already truncated 6 ms by 1.5 would give 9.
  const std::vector<row> table{
    { 0ms, 0ms, 0, { 1ms, 2ms, 4ms, 8ms, 16ms, 32ms, 64ms, 128ms, 256ms, 500ms } },
    { -5ms, -5ms, -1, { 1ms, 2ms, 4ms } },
    { 100ms, 50ms, 2.0, { 100ms, 100ms, 100ms, 100ms } },
    { 10ms, 1000ms, 3.0, { 10ms, 30ms, 90ms, 270ms, 810ms, 1000ms, 1000ms } },
    { 3ms, 100ms, 1.5, { 3ms, 4ms, 6ms, 10ms, 15ms } },
  };
  for (const auto& r : table) {
    const auto calculator = tarnwick::exponential_backoff_calculator(r.minimum, r.maximum, r.factor);
    for (std::size_t n = 0; n < r.delays.size(); ++n) {
      EXPECT_EQ(calculator(n), r.delays[n]) << "attempts " << n << ", minimum " << r.minimum.count();
    }
  }
  // factor^n overflows to infinity; the maximum still bounds it.
  EXPECT_EQ(tarnwick::exponential_backoff_calculator(1ms, 700ms, 10.0)(5000), 700ms);
}

// Brings a context to a given count by recording that many attempts. The recorded reason does not
// matter to the callers, because retry_after is given its own reason and takes the delay from the
// count.
template<bool idempotent>
tarnwick::core::io::retry_context<idempotent>
context_with_attempts(std::size_t attempts)
{
  tarnwick::core::io::retry_context<idempotent> context{ "op", {} };
  for (std::size_t i = 0; i < attempts; ++i) {
    context.record_retry_attempt(retry_reason::kv_temporary_failure);
  }
  return context;
}

TEST(BestEffortRetryStrategy, DecisionTable)
{
  struct row
  {
    bool idempotent;
    std::size_t attempts;
    retry_reason reason;
    // 0 ms means that a refusal is expected.
    std::chrono::milliseconds delay;
  };
  // A non-idempotent request is retried only when the reason allows it: kv_locked at count 3 gives
  // 100 ms, while unknown is refused. An idempotent one is retried even for do_not_retry and for a
  // value outside the enumeration, so there the count alone decides: 99 at count 2 gives 50 ms.
  const std::vector<row> table{
    { false, 0, retry_reason::socket_closed_while_in_flight, 0ms },
    { false, 0, retry_reason::do_not_retry, 0ms },
    { false, 2, retry_reason::unknown, 0ms },
    { false, 3, retry_reason::kv_locked, 100ms },
    { false, 0, retry_reason::kv_not_my_vbucket, 1ms },
    { false, 4, retry_reason::views_no_active_partition, 500ms },
    { false, 9, static_cast<retry_reason>(21), 0ms },
    { true, 7, retry_reason::unknown, 1000ms },
    { true, 0, retry_reason::do_not_retry, 1ms },
    { true, 1, retry_reason::socket_closed_while_in_flight, 10ms },
    { true, 2, static_cast<retry_reason>(99), 50ms },
  };
  auto strategy = tarnwick::make_best_effort_retry_strategy(tarnwick::controlled_backoff);
  for (const auto& r : table) {
    SCOPED_TRACE(fmt::format("idempotent={} attempts={} reason={}", r.idempotent, r.attempts, r.reason));
    if (r.idempotent) {
      auto request = context_with_attempts<true>(r.attempts);
      const auto action = strategy->retry_after(request, r.reason);
      EXPECT_EQ(action.duration(), r.delay);
      EXPECT_EQ(action.need_to_retry(), r.delay != 0ms);
      EXPECT_EQ(request.retry_attempts(), r.attempts);
    } else {
      auto request = context_with_attempts<false>(r.attempts);
      const auto action = strategy->retry_after(request, r.reason);
      EXPECT_EQ(action.duration(), r.delay);
      EXPECT_EQ(action.need_to_retry(), r.delay != 0ms);
      EXPECT_EQ(request.retry_attempts(), r.attempts);
    }
  }
  EXPECT_FALSE(tarnwick::retry_action::do_not_retry().need_to_retry());

  // A calculator that answers 0 ms means "no retry".
  auto never = tarnwick::make_best_effort_retry_strategy([](std::size_t) { return 0ms; });
  // An idempotent request with kv_locked would otherwise be retried, so only the calculator's
  // answer can cause the refusal.
  auto request = context_with_attempts<true>(0);
  EXPECT_FALSE(never->retry_after(request, retry_reason::kv_locked).need_to_retry());
}

TEST(BestEffortRetryStrategy, Describes)
{
  auto strategy = tarnwick::make_best_effort_retry_strategy(tarnwick::controlled_backoff);
  const auto text = strategy->to_string();
  // regex_match has to cover the whole text, so anything extra before or after the description
  // fails as well. The calculator part must end in a colon and digits.
  EXPECT_TRUE(
    std::regex_match(text, std::regex{ "#<best_effort_retry_strategy:0x[0-9a-f]+ backoff_calculator=#<.+:[0-9]+>>" }))
    << text;
  // The pattern accepts any address, so this ties the text to the strategy object itself.
  EXPECT_NE(text.find(fmt::format("{}", static_cast<const void*>(strategy.get()))), std::string::npos);
}

TEST(RetryContext, Accounting)
{
  // An attempt raises the count and adds its reason; a reason is added to the set without touching
  // the count.
  enum class op
  {
    attempt,
    reason
  };
  struct step
  {
    op what;
    retry_reason reason;
    std::size_t attempts;
    std::set<retry_reason> reasons;
  };
  // All steps run on one context, so each row states the totals so far and the order of rows
  // matters. The second row repeats kv_locked: the count goes to 2 while the set keeps one entry.
  const std::vector<step> steps{
    { op::attempt, retry_reason::kv_locked, 1, { retry_reason::kv_locked } },
    { op::attempt, retry_reason::kv_locked, 2, { retry_reason::kv_locked } },
    { op::reason,
      retry_reason::kv_collection_outdated,
      2,
      { retry_reason::kv_locked, retry_reason::kv_collection_outdated } },
    { op::attempt,
      retry_reason::socket_not_available,
      3,
      { retry_reason::socket_not_available, retry_reason::kv_collection_outdated, retry_reason::kv_locked } },
    { op::reason,
      retry_reason::kv_locked,
      3,
      { retry_reason::socket_not_available, retry_reason::kv_collection_outdated, retry_reason::kv_locked } },
    { op::attempt,
      retry_reason::do_not_retry,
      4,
      { retry_reason::do_not_retry,
        retry_reason::socket_not_available,
        retry_reason::kv_collection_outdated,
        retry_reason::kv_locked } },
  };
  tarnwick::core::io::retry_context<false> context{ "op-1", {} };
  EXPECT_EQ(context.retry_attempts(), 0U);
  EXPECT_TRUE(context.retry_reasons().empty());
  for (const auto& s : steps) {
    SCOPED_TRACE(s.attempts);
    if (s.what == op::attempt) {
      context.record_retry_attempt(s.reason);
    } else {
      context.record_retry_reason(s.reason);
    }
    EXPECT_EQ(context.retry_attempts(), s.attempts);
    EXPECT_EQ(context.retry_reasons(), s.reasons);
  }
  // Iterated in ascending value.
  const auto reasons = context.retry_reasons();
  // do_not_retry (0) was recorded last and kv_locked (8) first, so a container that kept the order
  // of recording would fail both checks.
  EXPECT_EQ(*reasons.begin(), retry_reason::do_not_retry);
  EXPECT_EQ(*reasons.rbegin(), retry_reason::kv_locked);
}

TEST(RetryContext, KindsIdentifierAndStrategy)
{
  auto strategy = tarnwick::make_best_effort_retry_strategy(tarnwick::controlled_backoff);
  tarnwick::core::io::retry_context<true> idempotent{ "get-1", strategy };
  tarnwick::core::io::retry_context<false> other{ "touch-1", {} };
  EXPECT_TRUE(idempotent.idempotent());
  EXPECT_FALSE(other.idempotent());
  EXPECT_EQ(idempotent.identifier(), "get-1");
  EXPECT_EQ(idempotent.strategy(), strategy);
  EXPECT_EQ(other.strategy(), nullptr);

  // The interface does not carry the template parameter, so code that holds only this reference
  // has to learn the idempotency at run time.
  const tarnwick::retry_request& as_interface = idempotent;
  EXPECT_TRUE(as_interface.idempotent());
  EXPECT_EQ(as_interface.identifier(), "get-1");
}

TEST(RetryContext, CopiesAndMoves)
{
  tarnwick::core::io::retry_context<true> source{ "op", {} };
  source.record_retry_attempt(retry_reason::kv_locked);
  source.record_retry_attempt(retry_reason::kv_temporary_failure);

  // The copy starts with the same count and reasons and is independent from then on: recording on
  // it gives 3 and leaves the source at 2.
  auto copy = source;
  EXPECT_EQ(copy.retry_attempts(), 2U);
  EXPECT_EQ(copy.retry_reasons(), source.retry_reasons());
  copy.record_retry_attempt(retry_reason::node_not_available);
  EXPECT_EQ(copy.retry_attempts(), 3U);
  EXPECT_EQ(source.retry_attempts(), 2U);
  EXPECT_EQ(source.retry_reasons().count(retry_reason::node_not_available), 0U);

  // The count, the reasons and the identifier all have to survive the move. The moved-from copy is
  // not read again.
  auto moved = std::move(copy);
  EXPECT_EQ(moved.retry_attempts(), 3U);
  EXPECT_EQ(moved.retry_reasons().size(), 3U);
  EXPECT_EQ(moved.identifier(), "op");
}

TEST(RetryContext, ConcurrentRecordsAreAllCounted)
{
  tarnwick::core::io::retry_context<false> context{ "op", {} };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. The context can be
    // captured by reference because the threads are joined before it goes out of scope.
    threads.emplace_back([&context, t] {
      for (int i = 0; i < 1000; ++i) {
        // Each thread records a reason of its own, values 2 to 5, which gives the four entries
        // expected below. The read that follows makes readers overlap with writers.
        context.record_retry_attempt(static_cast<retry_reason>(t + 2));
        (void)context.retry_reasons();
      }
    });
  }
  for (auto& thread : threads) {
    // The totals may be read only after every writer has finished, and destroying a thread that is
    // still joinable would terminate the program.
    thread.join();
  }
  // Four threads record 1000 attempts each, so a single lost update would leave the count below
  // 4000.
  EXPECT_EQ(context.retry_attempts(), 4000U);
  EXPECT_EQ(context.retry_reasons().size(), 4U);
}
} // namespace
