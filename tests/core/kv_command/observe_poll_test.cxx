/*
 * Tests writes that wait until enough copies have received or persisted them, by polling the
 * copies with observe requests. Two fixtures share the base and differ in the number of replicas,
 * three or one. A test first slows or stops single copies through control, then starts
 * durable_upsert, which sends the write and returns at once, and later collects the response and
 * the time it took with answer_of. The time tells an early answer from one at the poll's deadline,
 * and the count of observe requests shows which copies were asked.
 */
#include "durable_answer.hxx"
#include "node_sessions_cluster.hxx"

#include "core/error_codes.hxx"
#include "core/impl/observe_poll.hxx"
#include "core/legacy_durability.hxx"
#include "core/operations/document_insert.hxx"
#include "core/operations/document_upsert.hxx"
#include "core/operations/with_legacy_durability.hxx"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

using namespace tarnwick;
using namespace std::chrono_literals;
using tarnwick::core::document_id;
using tarnwick::core::persist_to;
using tarnwick::core::replicate_to;
using tarnwick::core::operations::upsert_request;
using tarnwick::core::operations::upsert_response;
using tarnwick::core::operations::with_legacy_durability;
using tarnwick::test::cluster_control;
using tarnwick::test::kv_command::node_sessions_cluster;
using tarnwick::test::kv_command::node_sessions_manager;

namespace {
using pending_write = tarnwick::test::kv_command::durable_answer<upsert_response>;

// One bucket whose partitions have `replicas` replicas, one node per copy.
class ObservePoll : public ::testing::Test
{
protected:
  // One node more than replicas, so that the active copy has a node too: three replicas make four
  // nodes. The derived fixtures call this from their own SetUpTestSuite. They share cluster_,
  // which works because one suite is torn down before the next is set up.
  static void start_cluster(std::size_t replicas)
  {
    cluster_ = std::make_unique<test::test_cluster>(
      test::test_cluster_options{ replicas + 1, false, { "--replicas", std::to_string(replicas) } });
  }
  static void TearDownTestSuite() { cluster_.reset(); }

  void SetUp() override
  {
    control("reset");
    manager_ = std::make_shared<node_sessions_manager>(io_.ctx(), *cluster_);
    // Routing uses the configuration without checking it, so a test must not start before there is
    // one.
    ASSERT_TRUE(manager_->configuration());
  }

  // Gives up the fixture's share. The sessions stop when the last handle holding the manager is
  // gone.
  void TearDown() override { manager_.reset(); }

  static nlohmann::json control(const std::string& operation,
                                const nlohmann::json& arguments = nlohmann::json::object())
  {
    return cluster_control(cluster_->control_url(), operation, arguments);
  }

  // 0x91 is the opcode of observe requests. The count covers the cluster's nodes together, and
  // with no entry it is 0.
  static int observes() { return control("stats").at("opcodes").value("0x91", 0); }

  [[nodiscard]] node_sessions_cluster handle() { return { &io_.ctx(), manager_ }; }

  // Does not wait for the answer, so a test can have several writes polling at the same time.
  pending_write durable_upsert(const std::string& key, persist_to persistence, replicate_to replication)
  {
    with_legacy_durability<upsert_request> request{};
    request.request.id = document_id{ "default", "_default", "_default", key };
    request.request.value = { std::byte{ 'v' } };
    request.request.timeout = 10s;
    request.persist_to = persistence;
    request.replicate_to = replication;
    pending_write pending{};
    request.execute(handle(), pending.handler());
    return pending;
  }

  static std::pair<upsert_response, std::chrono::milliseconds> answer_of(pending_write& pending)
  {
    return pending.get();
  }

  static std::unique_ptr<test::test_cluster> cluster_;
  test::io_thread io_{};
  std::shared_ptr<node_sessions_manager> manager_{};
};
std::unique_ptr<test::test_cluster> ObservePoll::cluster_{};

class ObservePollThreeReplicas : public ObservePoll
{
protected:
  static void SetUpTestSuite() { start_cluster(3); }
};

class ObservePollOneReplica : public ObservePoll
{
protected:
  static void SetUpTestSuite() { start_cluster(1); }
};

// Replicas that take 1.2 s to receive the mutation are seen in a later cycle.
TEST_F(ObservePollThreeReplicas, RequirementMetAfterALagOfSomeCycles)
{
  // Copies 1 to 3 are the replicas and copy 0 is the active one. The requirement is three
  // replicas, so one slow replica would hold the write back; here they are equally late.
  control("setReplication", { { "copy", 1 }, { "replicationLagMs", 1200 } });
  control("setReplication", { { "copy", 2 }, { "replicationLagMs", 1200 } });
  control("setReplication", { { "copy", 3 }, { "replicationLagMs", 1200 } });
  auto pending = durable_upsert("lagging", persist_to::none, replicate_to::three);
  const auto [response, took] = answer_of(pending);
  EXPECT_FALSE(response.ctx.ec()) << response.ctx.ec().message();
  EXPECT_NE(response.cas, 0U);
  EXPECT_NE(response.token.sequence_number, 0U);
  // The requirement cannot be met before the lag is over, and meeting it ahead of the deadline
  // shows that the poll saw the change and did not just run out.
  EXPECT_GE(took, 1200ms);
  EXPECT_LT(took, core::impl::observe_poll_deadline);
  // three replicas asked per cycle (the active is not asked for replication alone), two cycles at least
  EXPECT_GE(observes(), 6);
  // Cycles ask the replicas together, so the count stays a multiple of three.
  EXPECT_EQ(observes() % 3, 0);
}

// The third replica never persists, the other copies persist at once: what each requirement makes
// of it. The polls run side by side; those not met end at the poll's deadline with the error
// written into the mutation's response.
TEST_F(ObservePollThreeReplicas, EachRequirementCountsItsCopies)
{
  control("setReplication", { { "copy", 3 }, { "persistenceLagMs", "never" } });
  struct requirement_case
  {
    const char* key;
    persist_to persistence;
    replicate_to replication;
    std::error_code ec;
  };
  // Copies 0, 1 and 2 persist, which is enough for one and for three, and the third replica still
  // receives the mutation, so replication to three holds. Four needs the copy that never persists
  // and ends at the deadline.
  const requirement_case cases[] = {
    { "one", persist_to::one, replicate_to::none, {} },
    { "three", persist_to::three, replicate_to::three, {} },
    { "four", persist_to::four, replicate_to::none, errc::common::ambiguous_timeout },
  };
  std::vector<pending_write> pending;
  // The writes are started before the first is awaited, so the waits overlap.
  for (const auto& c : cases) {
    pending.push_back(durable_upsert(c.key, c.persistence, c.replication));
  }

  // a failover after the mutation: the copies answer for another history, which does not count
  auto written = durable_upsert("failed-over", persist_to::none, replicate_to::none);
  const auto token = answer_of(written).first.token;
  ASSERT_NE(token.sequence_number, 0U);
  // Must come after the token was taken: the token then names the history from before the
  // failover.
  control("failover", { { "partition", token.partition_id } });
  // Shared, so the handler keeps the promise alive for as long as it exists. A second call of the
  // handler would throw, since a promise takes one value.
  auto failed_over = std::make_shared<std::promise<std::error_code>>();
  const auto failover_started = std::chrono::steady_clock::now();
  // Called directly to poll with the old token; another durable write would get a token of the new
  // history.
  core::impl::initiate_observe_poll(handle(),
                                    document_id{ "default", "_default", "_default", "failed-over" },
                                    token,
                                    10s,
                                    persist_to::one,
                                    replicate_to::one,
                                    [failed_over](std::error_code ec) { failed_over->set_value(ec); });

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto [response, took] = answer_of(pending[i]);
    EXPECT_EQ(response.ctx.ec(), cases[i].ec) << cases[i].key;
    // the mutation happened whatever the poll found
    EXPECT_NE(response.cas, 0U) << cases[i].key;
    EXPECT_NE(response.token.sequence_number, 0U) << cases[i].key;
    EXPECT_EQ(response.token.bucket_name, "default") << cases[i].key;
    if (cases[i].ec) {
      EXPECT_GE(took, core::impl::observe_poll_deadline) << cases[i].key;
    } else {
      EXPECT_LT(took, core::impl::observe_poll_deadline) << cases[i].key;
    }
  }
  auto failover_result = failed_over->get_future();
  // A bounded wait turns a callback that never comes into a failed test instead of a hang.
  ASSERT_EQ(failover_result.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(failover_result.get(), errc::common::ambiguous_timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - failover_started, core::impl::observe_poll_deadline);
}

// Without requirements the mutation's answer is the answer, and a failed mutation is never polled.
TEST_F(ObservePollThreeReplicas, NothingToPollForAnswersAtOnce)
{
  auto plain = durable_upsert("plain", persist_to::none, replicate_to::none);
  const auto [response, took] = answer_of(plain);
  EXPECT_FALSE(response.ctx.ec()) << response.ctx.ec().message();
  EXPECT_NE(response.cas, 0U);
  EXPECT_LT(took, core::impl::observe_poll_deadline);

  // The upsert above has created "plain", so this insert is refused. Its persist_to would cause a
  // poll if it had succeeded, which gives the count of zero below its meaning.
  with_legacy_durability<core::operations::insert_request> insert{};
  insert.request.id = document_id{ "default", "_default", "_default", "plain" };
  insert.persist_to = persist_to::one;
  auto refused = std::make_shared<std::promise<core::operations::insert_response>>();
  insert.execute(handle(), [refused](core::operations::insert_response&& r) { refused->set_value(std::move(r)); });
  auto future = refused->get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(future.get().ctx.ec(), errc::key_value::document_exists);
  EXPECT_EQ(observes(), 0);
}

// Replies that come as the poll's deadline passes: whichever wins, the caller is answered once.
TEST_F(ObservePollThreeReplicas, DeadlineAndLastReplyRace)
{
  // The replies are due 5 ms before the deadline. The rule is used up after three requests, one
  // for each replica in the first cycle.
  const auto delay = core::impl::observe_poll_deadline - 5ms;
  control("addKvRule", { { "opcode", 0x91 }, { "delayMs", delay.count() }, { "times", 3 } });
  auto pending = durable_upsert("race", persist_to::none, replicate_to::three);
  const auto [response, took] = answer_of(pending);
  // Either side may win, so success and timeout both pass and other errors fail. Neither can come
  // before the delay, which is why that is the lower bound.
  EXPECT_TRUE(!response.ctx.ec() || response.ctx.ec() == errc::common::ambiguous_timeout)
    << response.ctx.ec().message();
  EXPECT_GE(took, delay);
}

// Only the active copy's persistence meets persist_to active: the replica, asked for the
// replication, has persisted too.
TEST_F(ObservePollOneReplica, ActiveOnlyCountsTheActiveCopy)
{
  // Copy 0 is the active one: it holds the mutation but never persists it.
  control("setReplication", { { "copy", 0 }, { "persistenceLagMs", "never" } });
  // Both writes ask for one replica, and that replica persists. For "b" this also meets persist_to
  // one, as the active copy is not required; "a" insists on the active copy and waits until the
  // deadline.
  auto active = durable_upsert("a", persist_to::active, replicate_to::one);
  auto any = durable_upsert("b", persist_to::one, replicate_to::one);
  const auto [any_response, any_took] = answer_of(any);
  EXPECT_FALSE(any_response.ctx.ec()) << any_response.ctx.ec().message();
  EXPECT_LT(any_took, core::impl::observe_poll_deadline);
  const auto [active_response, active_took] = answer_of(active);
  EXPECT_EQ(active_response.ctx.ec(), errc::common::ambiguous_timeout);
  EXPECT_GE(active_took, core::impl::observe_poll_deadline);
}

// Requirements beyond the bucket's one replica fail at once, before any copy is asked.
TEST_F(ObservePollOneReplica, RequirementsBeyondTheReplicasAreImpossible)
{
  struct impossible_case
  {
    persist_to persistence;
    replicate_to replication;
  };
  // Persistence and replication are tried alone and together; in the last row the replication
  // alone is too much.
  const impossible_case cases[] = {
    { persist_to::two, replicate_to::none },  { persist_to::three, replicate_to::none },
    { persist_to::four, replicate_to::none }, { persist_to::none, replicate_to::two },
    { persist_to::one, replicate_to::three },
  };
  for (const auto& c : cases) {
    auto pending = durable_upsert("k", c.persistence, c.replication);
    const auto [response, took] = answer_of(pending);
    EXPECT_EQ(response.ctx.ec(), errc::key_value::durability_impossible)
      << static_cast<int>(c.persistence) << "/" << static_cast<int>(c.replication);
    EXPECT_LT(took, core::impl::observe_poll_deadline);
  }
  // Zero after five writes, so the check of the requirements ran before any observe request, and
  // the count below starts from here.
  EXPECT_EQ(observes(), 0);

  // The counterpart that one replica can meet, with the same key, so the errors above came from
  // the requirements.
  auto possible = durable_upsert("k", persist_to::one, replicate_to::one);
  const auto [response, took] = answer_of(possible);
  EXPECT_FALSE(response.ctx.ec()) << response.ctx.ec().message();
  // the active and the replica, once
  EXPECT_EQ(observes(), 2);
}
} // namespace
