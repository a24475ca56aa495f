#include "command_harness.hxx"

#include "core/error_codes.hxx"
#include "core/protocol/status.hxx"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace tarnwick;
using namespace std::chrono_literals;
using tarnwick::test::cluster_control;
using tarnwick::test::kv_command::noop_request;
using tarnwick::test::kv_command::noop_response;
using tarnwick::test::kv_command::run;
using tarnwick::test::kv_command::single_session_manager;

namespace {
class KvCommand : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { cluster_ = std::make_unique<test::test_cluster>(test::test_cluster_options{ 1 }); }
  static void TearDownTestSuite() { cluster_.reset(); }

  void SetUp() override
  {
    cluster_control(cluster_->control_url(), "reset");
    manager_ = std::make_shared<single_session_manager>(test::open_bucket_session(io_.ctx(), *cluster_));
  }

  void TearDown() override { manager_->session().stop(retry_reason::do_not_retry); }

  static void add_noop_rule(nlohmann::json rule)
  {
    rule["opcode"] = 0x0a;
    cluster_control(cluster_->control_url(), "addKvRule", rule);
  }

  static int noop_count() { return cluster_control(cluster_->control_url(), "stats").at("opcodes").value("0x0a", 0); }

  static std::unique_ptr<test::test_cluster> cluster_;
  test::io_thread io_{};
  std::shared_ptr<single_session_manager> manager_{};
};
std::unique_ptr<test::test_cluster> KvCommand::cluster_{};

TEST_F(KvCommand, ReplyCompletesWithAFullContext)
{
  const auto response = run(io_.ctx(), manager_, noop_request<true>{});
  const auto& ctx = response.ctx;
  EXPECT_FALSE(ctx.ec()) << ctx.ec().message();
  ASSERT_TRUE(ctx.status_code().has_value());
  EXPECT_EQ(*ctx.status_code(), core::protocol::key_value_status_code::success);
  EXPECT_NE(ctx.opaque(), 0U);
  EXPECT_EQ(ctx.operation_id().substr(0, 3), "0a/");
  EXPECT_EQ(ctx.operation_id().size(), 3U + 36U);
  EXPECT_EQ(ctx.last_dispatched_to(), manager_->session().bootstrap_address());
  EXPECT_EQ(ctx.last_dispatched_from(), manager_->session().local_address());
  EXPECT_EQ(ctx.id(), "noop-key");
  EXPECT_EQ(ctx.bucket(), "default");
  EXPECT_EQ(ctx.retry_attempts(), 0U);
}

// The timeout code follows idempotency once the request was written, and is unambiguous before.
TEST_F(KvCommand, DeadlineCodesByIdempotencyAndState)
{
  {
    manager_->hold = true; // never sent
    noop_request<false> request{};
    request.timeout = 50ms;
    const auto ctx = run(io_.ctx(), manager_, request).ctx;
    EXPECT_EQ(ctx.ec(), errc::common::unambiguous_timeout);
    EXPECT_FALSE(ctx.status_code().has_value());
    EXPECT_EQ(ctx.opaque(), 0U);
    manager_->hold = false;
  }
  add_noop_rule({ { "noReply", true } });
  {
    noop_request<false> request{};
    request.timeout = 100ms;
    const auto ctx = run(io_.ctx(), manager_, request).ctx;
    EXPECT_EQ(ctx.ec(), errc::common::ambiguous_timeout);
    EXPECT_FALSE(ctx.status_code().has_value());
    EXPECT_NE(ctx.opaque(), 0U) << "a withdrawn request reports the opaque it was sent with";
  }
  {
    noop_request<true> request{};
    request.timeout = 100ms;
    EXPECT_EQ(run(io_.ctx(), manager_, request).ctx.ec(), errc::common::unambiguous_timeout);
  }
}

TEST_F(KvCommand, RetriedStatusesAndTheLockedSpecialCase)
{
  struct row
  {
    const char* name;
    nlohmann::json rule;
    std::size_t expected_attempts;
    std::set<retry_reason> expected_reasons;
  };
  const std::vector<row> table{
    { "temporary failure twice", { { "status", 0x86 }, { "times", 2 } }, 2, { retry_reason::kv_temporary_failure } },
    { "locked once", { { "status", 0x09 }, { "times", 1 } }, 1, { retry_reason::kv_locked } },
    { "not my vbucket once", { { "notMyVbucket", true }, { "times", 1 } }, 1, { retry_reason::kv_not_my_vbucket } },
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.name);
    cluster_control(cluster_->control_url(), "reset");
    add_noop_rule(r.rule);
    // not idempotent: these reasons are retried all the same
    const auto ctx = run(io_.ctx(), manager_, noop_request<false>{}).ctx;
    EXPECT_FALSE(ctx.ec()) << ctx.ec().message();
    EXPECT_EQ(ctx.retry_attempts(), r.expected_attempts);
    EXPECT_EQ(ctx.retry_reasons(), r.expected_reasons);
  }
  // A request that takes a lock away fails at once on locked, with the status in its context.
  cluster_control(cluster_->control_url(), "reset");
  add_noop_rule({ { "status", 0x09 }, { "times", 1 } });
  const auto ctx = run(io_.ctx(), manager_, noop_request<false, false>{}).ctx;
  EXPECT_TRUE(ctx.ec());
  EXPECT_NE(ctx.ec(), errc::common::ambiguous_timeout);
  EXPECT_EQ(ctx.retry_attempts(), 0U);
  ASSERT_TRUE(ctx.status_code().has_value());
  EXPECT_EQ(*ctx.status_code(), core::protocol::key_value_status_code::locked);
}

TEST_F(KvCommand, ClosedManagerCancelsARetriedCommand)
{
  add_noop_rule({ { "status", 0x86 } });
  noop_request<false> request{};
  request.timeout = 5s;
  const auto noops_before = noop_count();
  auto promise = std::make_shared<std::promise<noop_response>>();
  auto future = promise->get_future();
  core::operations::launch(io_.ctx(), manager_, request, 5s, [promise](test::kv_command::noop_response&& r) {
    promise->set_value(std::move(r));
  });
  // once the server has seen the first retry, the command is in its back-off or in flight again
  ASSERT_TRUE(test::eventually([&] { return noop_count() >= noops_before + 2; }));
  manager_->closed = true;
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  const auto ctx = future.get().ctx;
  // it took an opaque before, so it may have reached the server
  EXPECT_EQ(ctx.ec(), errc::common::ambiguous_timeout);
  EXPECT_GE(ctx.retry_attempts(), 1U);
  EXPECT_EQ(ctx.retry_reasons(), std::set<retry_reason>{ retry_reason::kv_temporary_failure });

  // a request given to the closed manager makes no command and is answered at once
  const auto noops = noop_count();
  const auto refused = run(io_.ctx(), manager_, noop_request<true>{}).ctx;
  EXPECT_EQ(refused.ec(), errc::common::request_canceled);
  EXPECT_TRUE(refused.operation_id().empty());
  EXPECT_EQ(refused.id(), "noop-key");
  EXPECT_EQ(noop_count(), noops);
}

// A connection closed with the request in flight: a request that is not idempotent cannot know
// whether it was applied, so it ends canceled instead of being sent again.
TEST_F(KvCommand, ConnectionClosedInFlight)
{
  add_noop_rule({ { "close", true }, { "times", 1 } });
  const auto ctx = run(io_.ctx(), manager_, noop_request<false>{}).ctx;
  EXPECT_EQ(ctx.ec(), errc::common::request_canceled);
  EXPECT_EQ(ctx.retry_attempts(), 0U);
  EXPECT_FALSE(ctx.status_code().has_value());
}

// An unknown-collection answer waits for the server to learn the collection only while the wait
// and a new lookup fit before the deadline.
TEST_F(KvCommand, UnknownCollectionWaitsAndLooksUpAgainOnlyWithTimeLeft)
{
  struct row
  {
    std::chrono::milliseconds timeout;
    int lookups;
  };
  for (const auto& r : { row{ 400ms, 0 }, row{ 600ms, 1 } }) {
    SCOPED_TRACE(r.timeout.count());
    cluster_control(cluster_->control_url(), "reset");
    add_noop_rule({ { "status", 0x88 } });
    cluster_control(cluster_->control_url(), "addKvRule", { { "opcode", 0xbb }, { "status", 0x88 } });
    noop_request<false> request{};
    request.timeout = r.timeout;
    const auto started = std::chrono::steady_clock::now();
    const auto ctx = run(io_.ctx(), manager_, request).ctx;
    // the command took an opaque: the timeout is the ambiguous one
    EXPECT_EQ(ctx.ec(), errc::common::ambiguous_timeout);
    EXPECT_EQ(ctx.retry_attempts(), 0U);
    EXPECT_EQ(ctx.retry_reasons(), std::set<retry_reason>{ retry_reason::kv_collection_outdated });
    EXPECT_EQ(cluster_control(cluster_->control_url(), "stats").at("opcodes").value("0xbb", 0), r.lookups);
    if (r.lookups > 0) {
      EXPECT_GE(std::chrono::steady_clock::now() - started, core::operations::unknown_collection_wait);
    }
  }
}

// A collection-id answer that arrives after its command ended still fills the session's cache, so
// that the next command for the collection is sent without a lookup of its own.
TEST_F(KvCommand, LateCollectionIdStillFillsTheSessionCache)
{
  const auto& url = cluster_->control_url();
  cluster_control(
    url,
    "setCollections",
    { { "uid", 2 }, { "scopes", { { "_default", { { "_default", 0 } } }, { "ironworks", { { "hovels", 8 } } } } } });
  cluster_control(url, "addKvRule", { { "opcode", 0xbb }, { "delayMs", 400 }, { "times", 1 } });
  const auto lookups = [&url]() { return cluster_control(url, "stats").at("opcodes").value("0xbb", 0); };
  noop_request<true> request{};
  request.id = core::document_id{ "default", "ironworks", "hovels", "noop-key" };
  request.timeout = 100ms;
  EXPECT_EQ(run(io_.ctx(), manager_, request).ctx.ec(), errc::common::unambiguous_timeout);

  std::optional<std::uint32_t> uid{};
  for (int attempt = 0; attempt < 300 && !uid; ++attempt) {
    std::this_thread::sleep_for(10ms);
    uid = manager_->session().get_collection_uid("ironworks.hovels");
  }
  ASSERT_TRUE(uid.has_value()) << "the late answer was dropped";
  EXPECT_EQ(*uid, 8U);
  request.timeout = 2s;
  EXPECT_FALSE(run(io_.ctx(), manager_, request).ctx.ec());
  EXPECT_EQ(lookups(), 1);
}

// Requests from many threads, their deadlines racing their replies: each handler runs once.
TEST_F(KvCommand, ExactlyOnceUnderDeadlineAndReplyRacesFromManyThreads)
{
  add_noop_rule({ { "delayMs", 2 } });
  constexpr int threads = 8;
  constexpr int per_thread = 100;
  std::vector<std::atomic<int>> calls(threads * per_thread);
  std::atomic<int> done{ 0 };
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t]() {
      for (int i = 0; i < per_thread; ++i) {
        const int slot = t * per_thread + i;
        noop_request<false> request{};
        request.timeout = std::chrono::milliseconds(i % 5);
        core::operations::launch(
          io_.ctx(), manager_, request, 1s, [&calls, &done, slot](test::kv_command::noop_response&&) {
            calls[slot].fetch_add(1);
            done.fetch_add(1);
          });
      }
    });
  }
  for (auto& w : workers) {
    w.join();
  }
  for (int attempt = 0; attempt < 2000 && done.load() < threads * per_thread; ++attempt) {
    std::this_thread::sleep_for(10ms);
  }
  // late replies of timed-out commands must not reach a handler again
  std::this_thread::sleep_for(50ms);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    ASSERT_EQ(calls[i].load(), 1) << "request " << i;
  }
}
} // namespace

namespace {
// Thousands of requests the server never answers, of a short and a long timeout interleaved (each
// short one armed after a long one): each ends with its timeout no earlier than its deadline, and
// the short ones do not wait for the long ones' deadlines.
TEST_F(KvCommand, DeadlinesFireOnTimeWithThousandsOutstanding)
{
  add_noop_rule({ { "noReply", true } });
  constexpr std::size_t requests = 4000;
  constexpr std::chrono::milliseconds timeouts[] = { 1500ms, 200ms };
  // generous for a loaded machine and instrumented builds, and well below the 1.3 s between the
  // two deadlines
  constexpr std::chrono::milliseconds late_limit = 500ms;
  struct outcome
  {
    std::chrono::steady_clock::time_point launched{};
    std::chrono::steady_clock::time_point answered{};
    std::error_code ec{};
    std::atomic<int> calls{ 0 };
  };
  // shared with the handlers, which a failed wait leaves to run after the test
  struct state
  {
    std::array<outcome, requests> outcomes{};
    std::atomic<std::size_t> done{ 0 };
    std::promise<void> all_done{};
  };
  auto s = std::make_shared<state>();
  auto all_done = s->all_done.get_future();
  for (std::size_t i = 0; i < requests; ++i) {
    noop_request<true> request{};
    request.timeout = timeouts[i % 2];
    s->outcomes[i].launched = std::chrono::steady_clock::now();
    core::operations::launch(io_.ctx(), manager_, request, 5s, [s, i](noop_response&& response) {
      auto& o = s->outcomes[i];
      o.answered = std::chrono::steady_clock::now();
      o.ec = response.ctx.ec();
      if (o.calls.fetch_add(1) == 0 && s->done.fetch_add(1) + 1 == requests) {
        s->all_done.set_value();
      }
    });
  }
  ASSERT_EQ(all_done.wait_for(20s), std::future_status::ready);
  for (std::size_t i = 0; i < requests; ++i) {
    SCOPED_TRACE(i);
    const auto& o = s->outcomes[i];
    const auto timeout = timeouts[i % 2];
    const auto elapsed = o.answered - o.launched;
    ASSERT_EQ(o.ec, errc::common::unambiguous_timeout);
    ASSERT_GE(elapsed, timeout);
    ASSERT_LT(elapsed, timeout + late_limit) << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  }
  std::this_thread::sleep_for(50ms);
  for (const auto& o : s->outcomes) {
    ASSERT_EQ(o.calls.load(), 1);
  }
}

// Replies that arrive as the deadline passes, in numbers: whichever wins, each request is answered
// exactly once, with the reply or with its timeout, and a reply that lost changes nothing.
TEST_F(KvCommand, AnsweredJustBeforeItsDeadlineCompletesOnce)
{
  constexpr int delay_ms = 30;
  add_noop_rule({ { "delayMs", delay_ms } });
  constexpr std::size_t requests = 600;
  struct state
  {
    std::array<std::atomic<int>, requests> calls{};
    std::array<std::error_code, requests> codes{};
    std::atomic<std::size_t> done{ 0 };
  };
  auto s = std::make_shared<state>();
  for (std::size_t i = 0; i < requests; ++i) {
    noop_request<true> request{};
    // around the reply's delay, a millisecond apart
    request.timeout = std::chrono::milliseconds(delay_ms - 3 + static_cast<int>(i % 7));
    core::operations::launch(io_.ctx(), manager_, request, 5s, [s, i](noop_response&& response) {
      s->codes[i] = response.ctx.ec();
      s->calls[i].fetch_add(1);
      s->done.fetch_add(1);
    });
  }
  ASSERT_TRUE(test::eventually([&s] { return s->done.load() >= requests; }));
  // late replies of the requests that timed out come in meanwhile
  std::this_thread::sleep_for(std::chrono::milliseconds(4 * delay_ms));
  for (std::size_t i = 0; i < requests; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(s->calls[i].load(), 1);
    if (s->codes[i]) {
      EXPECT_EQ(s->codes[i], errc::common::unambiguous_timeout) << s->codes[i].message();
    }
  }
  EXPECT_EQ(s->done.load(), requests);
}
} // namespace
