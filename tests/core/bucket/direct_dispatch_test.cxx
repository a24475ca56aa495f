#include "bucket_harness.hxx"

#include "core/backoff_calculator.hxx"
#include "core/best_effort_retry_strategy.hxx"
#include "core/mcbp/queue_request.hxx"
#include "core/mcbp/queue_response.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/magic.hxx"
#include "core/protocol/status.hxx"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <set>

using namespace tarnwick;
using namespace tarnwick::test::bucket;
using core::protocol::client_opcode;
using core::protocol::key_value_status_code;

namespace {
struct direct_outcome
{
  std::error_code ec{};
  std::shared_ptr<core::mcbp::queue_response> response{};
  int calls{ 0 };
};

// A pre-built request and the outcome its callback records (every call counted, so that a second
// completion shows).
struct direct_request
{
  explicit direct_request(client_opcode opcode, std::shared_ptr<retry_strategy> strategy = {})
    : request{ std::make_shared<core::mcbp::queue_request>(
        core::protocol::magic::client_request,
        opcode,
        [state = state](std::shared_ptr<core::mcbp::queue_response> response,
                        std::shared_ptr<core::mcbp::queue_request>,
                        std::error_code ec) {
          const std::scoped_lock lock(state->mutex);
          if (++state->outcome.calls == 1) {
            state->outcome.ec = ec;
            state->outcome.response = std::move(response);
            state->done.set_value();
          }
        }) }
  {
    request->packet.opcode = opcode;
    request->strategy = std::move(strategy);
  }

  direct_outcome wait()
  {
    if (state->done_future.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the request did not complete";
      return {};
    }
    const std::scoped_lock lock(state->mutex);
    return state->outcome;
  }

  struct shared_state
  {
    std::mutex mutex{};
    direct_outcome outcome{};
    std::promise<void> done{};
    std::future<void> done_future{ done.get_future() };
  };
  std::shared_ptr<shared_state> state{ std::make_shared<shared_state>() };
  std::shared_ptr<core::mcbp::queue_request> request;
};

class BucketDirectDispatch : public bucket_suite
{
protected:
  static void add_rule(int opcode, nlohmann::json rule)
  {
    rule["opcode"] = opcode;
    control("addKvRule", rule);
  }
};

TEST_F(BucketDirectDispatch, RetriesByStatusAndCompletesOnce)
{
  struct row
  {
    const char* name;
    client_opcode opcode;
    nlohmann::json rule;
    bool with_strategy;
    std::size_t attempts;
    std::set<retry_reason> reasons;
    key_value_status_code final_status;
  };
  const std::vector<row> table{
    { "plain reply", client_opcode::noop, nullptr, false, 0, {}, key_value_status_code::success },
    // always retried, even without a strategy
    { "not my vbucket",
      client_opcode::noop,
      { { "notMyVbucket", true }, { "times", 1 } },
      false,
      1,
      { retry_reason::kv_not_my_vbucket },
      key_value_status_code::success },
    { "temporary failure under a strategy",
      client_opcode::noop,
      { { "status", 0x86 }, { "times", 2 } },
      true,
      2,
      { retry_reason::kv_temporary_failure },
      key_value_status_code::success },
    { "temporary failure without a strategy",
      client_opcode::noop,
      { { "status", 0x86 }, { "times", 1 } },
      false,
      0,
      {},
      key_value_status_code::temporary_failure },
    { "locked noop",
      client_opcode::noop,
      { { "status", 0x09 }, { "times", 1 } },
      true,
      1,
      { retry_reason::kv_locked },
      key_value_status_code::success },
    // an unlock refused as locked is final
    { "locked unlock",
      client_opcode::unlock,
      { { "status", 0x09 }, { "times", 1 } },
      true,
      0,
      {},
      key_value_status_code::locked },
  };
  bucket_under_test b(origin());
  ASSERT_FALSE(b.open_and_wait().ec);
  for (const auto& r : table) {
    SCOPED_TRACE(r.name);
    control("reset");
    if (!r.rule.is_null()) {
      add_rule(static_cast<int>(r.opcode), r.rule);
    }
    direct_request d{ r.opcode, r.with_strategy ? make_best_effort_retry_strategy(controlled_backoff) : nullptr };
    if (r.opcode == client_opcode::unlock) {
      d.request->packet.key = { std::byte{ 'k' } };
    }
    EXPECT_EQ(b.get().direct_dispatch(d.request), std::error_code{});
    const auto outcome = d.wait();
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->packet.status, r.final_status);
    EXPECT_EQ(outcome.response->packet.opcode, r.opcode);
    EXPECT_EQ(d.request->retry_attempts(), r.attempts);
    EXPECT_EQ(d.request->retry_reasons(), r.reasons);
    EXPECT_FALSE(outcome.response->dispatched_to.empty());
    std::this_thread::sleep_for(20ms);
    const std::scoped_lock lock(d.state->mutex);
    EXPECT_EQ(d.state->outcome.calls, 1);
  }
}

TEST_F(BucketDirectDispatch, ClosedBucketAndCloseWhileDeferred)
{
  {
    bucket_under_test b(origin());
    ASSERT_FALSE(b.open_and_wait().ec);
    b.close();
    direct_request d{ client_opcode::noop };
    EXPECT_EQ(b.get().direct_dispatch(d.request), errc::network::bucket_closed);
    EXPECT_EQ(d.wait().ec, errc::network::bucket_closed);
  }
  {
    // dispatched before the first map: deferred, then canceled by the close
    bucket_under_test b(origin());
    direct_request d{ client_opcode::noop };
    EXPECT_EQ(b.get().direct_dispatch(d.request), std::error_code{});
    b.close();
    EXPECT_EQ(d.wait().ec, errc::common::request_canceled);
  }
}
} // namespace
