/*
 * Checks whether a request is retried and how long the wait is, with the current time and the
 * deadline passed in as values, so no test sleeps or needs a network. A test builds a context,
 * asks next_delay for a delay and, when one comes back, records the attempt itself. The attempt
 * count kept in the context picks the next delay, so each attempt has to be recorded before the
 * next question is asked. The time helpers cut_to_deadline and saturating_expiry are checked on
 * their own. The last test goes through should_retry on a queue_request, where decision and
 * recording happen in one call.
 */
#include "core/backoff_calculator.hxx"
#include "core/best_effort_retry_strategy.hxx"
#include "core/io/kv_command_retry.hxx"
#include "core/io/retry_context.hxx"
#include "core/mcbp/queue_request.hxx"
#include "core/packet_retry.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/magic.hxx"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace {
using tarnwick::retry_reason;
using tarnwick::core::io::retry_context;
using tarnwick::core::io::kv_command_retry::cut_to_deadline;
using tarnwick::core::io::kv_command_retry::next_delay;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Delays expected for attempt counts 0 to 7. The repeated 1000 ms entries check that the wait
// stays at its top value instead of growing or running out.
const std::vector<std::chrono::milliseconds> controlled_sequence{
  1ms, 10ms, 50ms, 100ms, 500ms, 1000ms, 1000ms, 1000ms
};

std::shared_ptr<tarnwick::retry_strategy>
best_effort()
{
  return tarnwick::make_best_effort_retry_strategy(tarnwick::controlled_backoff);
}

// Retries a request the way the orchestrator does, recording each attempt, and returns the delays.
template<bool idempotent>
std::vector<std::optional<std::chrono::milliseconds>>
delays_of(retry_reason reason,
          const std::shared_ptr<tarnwick::retry_strategy>& strategy,
          std::chrono::nanoseconds time_left,
          std::size_t retries)
{
  // The context gets no strategy of its own, so the one handed to next_delay is the only one in
  // play.
  retry_context<idempotent> context{ "op", {} };
  std::vector<std::optional<std::chrono::milliseconds>> delays;
  for (std::size_t i = 0; i < retries; ++i) {
    // Each pass reads the clock again and sets the deadline from that reading, so every attempt
    // has the same time_left and earlier delays do not use it up.
    const auto now = clock_type::now();
    delays.push_back(next_delay(context, strategy, reason, now, now + time_left));
    // next_delay does not count the attempt. Without the record each pass would see count 0 and
    // answer 1 ms again. A refusal is not recorded, so the count equals the number of retries
    // granted.
    if (delays.back()) {
      context.record_retry_attempt(reason);
    }
  }
  return delays;
}

// The same eight delays are expected with a null strategy and with a real one, on a non-idempotent
// context, so for these reasons the answer depends on the attempt count alone.
TEST(RetryOrchestrator, AlwaysRetriedReasonsFollowTheFixedTableUncutEvenWithoutStrategy)
{
  for (const auto reason : { retry_reason::kv_not_my_vbucket,
                             retry_reason::kv_collection_outdated,
                             retry_reason::views_no_active_partition }) {
    // 300 ms left: the 500 and 1000 ms waits are still armed in full, past the deadline.
    for (const auto& strategy : { std::shared_ptr<tarnwick::retry_strategy>{}, best_effort() }) {
      const auto delays = delays_of<false>(reason, strategy, 300ms, controlled_sequence.size());
      ASSERT_EQ(delays.size(), controlled_sequence.size());
      for (std::size_t i = 0; i < delays.size(); ++i) {
        // This must be an ASSERT: the next line dereferences the optional, which is undefined when
        // it is empty.
        ASSERT_TRUE(delays[i].has_value()) << tarnwick::retry_reason_name(reason) << " retry " << i;
        EXPECT_EQ(*delays[i], controlled_sequence[i]) << tarnwick::retry_reason_name(reason) << " retry " << i;
      }
    }
  }
}

TEST(RetryOrchestrator, StrategyDelaysFollowTheAttemptCountAndAreCutToTheTimeLeft)
{
  // Plenty of time: the default strategy's table, whatever the reason.
  const auto uncut = delays_of<true>(retry_reason::kv_temporary_failure, best_effort(), 1h, controlled_sequence.size());
  for (std::size_t i = 0; i < uncut.size(); ++i) {
    ASSERT_TRUE(uncut[i].has_value()) << i;
    EXPECT_EQ(*uncut[i], controlled_sequence[i]) << i;
  }
  // 120 ms left on every attempt: the 500 and 1000 ms delays shrink to the time left.
  const auto cut = delays_of<true>(retry_reason::kv_locked, best_effort(), 120ms, 7);
  // At count 3 the delay of 100 ms still fits into 120 ms. At count 4 the table says 500 ms, which
  // is cut to 120 ms, and the two later 1000 ms delays are cut the same way.
  const std::vector<std::chrono::milliseconds> expected{ 1ms, 10ms, 50ms, 100ms, 120ms, 120ms, 120ms };
  for (std::size_t i = 0; i < cut.size(); ++i) {
    ASSERT_TRUE(cut[i].has_value()) << i;
    EXPECT_EQ(*cut[i], expected[i]) << i;
  }
}

TEST(RetryOrchestrator, CutToDeadlineRoundsUpAndLeavesAPassedDeadlineUncut)
{
  struct row
  {
    std::chrono::milliseconds delay;
    std::chrono::nanoseconds time_left; // negative: the deadline has passed
    std::chrono::milliseconds expected;
  };
  // The expected values are the delay minus its excess over the time left, with the excess
  // truncated to whole milliseconds. With 300.4 ms left, the excess of 699.6 ms counts as 699, so
  // 1000 ms becomes 301 ms and the wait ends just after the deadline, not before it. With the
  // deadline 300 us past, the excess of 100.3 ms counts as 100 and leaves 0 ms.
  const std::vector<row> table{
    { 1000ms, 300ms, 300ms },
    { 1000ms, 300400us, 301ms },
    { 1000ms, 999600us, 1000ms }, // an excess below 1 ms truncates to none
    { 1000ms, 1000ms, 1000ms },
    { 1000ms, 5s, 1000ms },
    { 100ms, -50ms, 100ms }, // passed by 50 ms: the deadline, already due, ends the command
    { 100ms, -300us, 0ms },
    { 100ms, 0ns, 0ms },
    { 0ms, -1s, 0ms },
  };
  // The deadline is computed from the same reading that is passed as now, so their difference is
  // exactly time_left. A second reading would disturb the rows that turn on a few hundred
  // microseconds.
  const auto now = clock_type::now();
  for (const auto& r : table) {
    EXPECT_EQ(cut_to_deadline(r.delay, now, now + r.time_left), r.expected)
      << r.delay.count() << "ms with " << r.time_left.count() << "ns left";
  }
}

TEST(RetryOrchestrator, RefusalsLeaveTheAttemptCountAlone)
{
  struct row
  {
    bool idempotent;
    bool with_strategy;
    retry_reason reason;
  };
  // The first three rows are refused because the request is not idempotent and the reason does not
  // allow a retry for such a request. The last two are refused for want of a strategy, although
  // the request is idempotent.
  const std::vector<row> table{
    { false, true, retry_reason::socket_closed_while_in_flight },
    { false, true, retry_reason::unknown },
    { false, true, retry_reason::do_not_retry },
    { true, false, retry_reason::kv_temporary_failure },
    { true, false, retry_reason::kv_locked }, // neither the request nor the bucket has a strategy
  };
  for (const auto& r : table) {
    const auto strategy = r.with_strategy ? best_effort() : nullptr;
    const auto now = clock_type::now();
    std::optional<std::chrono::milliseconds> delay;
    std::size_t attempts = 0;
    // Idempotency is a template parameter, so the flag of the row has to choose between two
    // context types. Delay and count are copied out because each context ends with its branch.
    if (r.idempotent) {
      retry_context<true> context{ "op", {} };
      delay = next_delay(context, strategy, r.reason, now, now + 1s);
      attempts = context.retry_attempts();
    } else {
      retry_context<false> context{ "op", {} };
      delay = next_delay(context, strategy, r.reason, now, now + 1s);
      attempts = context.retry_attempts();
    }
    EXPECT_FALSE(delay.has_value()) << tarnwick::retry_reason_name(r.reason) << " idempotent=" << r.idempotent;
    EXPECT_EQ(attempts, 0U);
  }
  // A non-idempotent request is still retried for a reason that allows it.
  retry_context<false> context{ "op", {} };
  const auto now = clock_type::now();
  // No attempt is recorded yet, so the delay is the first in the table. An empty optional does not
  // equal 1ms, so a refusal would fail here too.
  EXPECT_EQ(next_delay(context, best_effort(), retry_reason::kv_locked, now, now + 1s), 1ms);
}

TEST(RetryOrchestrator, SaturatingExpiryNeverWrapsAround)
{
  using tarnwick::core::io::kv_command_retry::saturating_expiry;
  // Only 1 ms is left before the end of the clock's range, so a plain addition of 1000 ms would
  // overflow the signed tick count.
  const auto near_end = clock_type::time_point::max() - 1ms;
  EXPECT_EQ(saturating_expiry(near_end, 1000ms), clock_type::time_point::max());
  // Here the delay itself is the problem: on a clock with nanosecond ticks, converting the largest
  // millisecond count overflows before anything is added.
  EXPECT_EQ(saturating_expiry(clock_type::time_point{}, std::chrono::milliseconds::max()),
            clock_type::time_point::max());
  const auto now = clock_type::now();
  EXPECT_EQ(saturating_expiry(now, 250ms), now + 250ms);
}

TEST(RetryOrchestrator, DirectDispatchDecisionRecordsOnlyRetries)
{
  using tarnwick::core::mcbp::queue_request;
  const auto make = [](std::shared_ptr<tarnwick::retry_strategy> strategy) {
    auto request = std::make_shared<queue_request>(tarnwick::core::protocol::magic::client_request,
                                                   tarnwick::core::protocol::client_opcode::get,
                                                   [](auto, auto, auto) {});
    request->strategy = std::move(strategy);
    return request;
  };
  using tarnwick::core::packet_retry::should_retry;

  auto bare = make(nullptr);
  // The refusal must not count, or the loop below would start at 10 ms instead of 1 ms.
  EXPECT_FALSE(should_retry(bare, retry_reason::kv_locked).need_to_retry());
  EXPECT_EQ(bare->retry_attempts(), 0U);
  // Nothing is recorded by hand here: should_retry counts the attempt itself, which is why
  // repeated calls move up the table.
  for (const auto expected : controlled_sequence) {
    EXPECT_EQ(should_retry(bare, retry_reason::kv_not_my_vbucket).duration(), expected);
  }
  EXPECT_EQ(bare->retry_attempts(), controlled_sequence.size());
  // Eight attempts for one reason leave one entry in the set, and the refused kv_locked is absent,
  // so a refusal leaves no reason behind either.
  EXPECT_EQ(bare->retry_reasons(), std::set<retry_reason>{ retry_reason::kv_not_my_vbucket });

  auto with_strategy = make(best_effort());
  for (const auto expected : controlled_sequence) {
    EXPECT_EQ(should_retry(with_strategy, retry_reason::kv_temporary_failure).duration(), expected);
  }
  EXPECT_EQ(with_strategy->retry_attempts(), controlled_sequence.size());
}
} // namespace
