// Multi-path mutations with client-side durability through cluster::execute: the mutation runs
// first, then the observe poll asks the partition's copies (three nodes, two replicas, with lags
// the test cluster's copies are given) until they hold what was asked, or the poll gives up and
// its error is written into the mutation's own response.

#include "tests/core/kv_command/durable_answer.hxx"
#include "tests/core/kv_reads/reads_harness.hxx"

#include "core/cluster_execute.hxx"
#include "core/error_codes.hxx"
#include "core/impl/observe_poll.hxx"
#include "core/legacy_durability.hxx"
#include "core/operations/document_mutate_in.hxx"
#include "core/operations/with_legacy_durability.hxx"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {
using namespace tarnwick;
using namespace std::chrono_literals;
using namespace tarnwick::test::kv_reads;
using core::persist_to;
using core::replicate_to;
using core::impl::subdoc::store_semantics;
using core::operations::mutate_in_request;
using core::operations::mutate_in_response;
using core::operations::with_legacy_durability;

using pending_mutation = test::kv_command::durable_answer<mutate_in_response>;

class MutateInDurability : public reads_suite
{
protected:
  static void SetUpTestSuite()
  {
    cluster_ = std::make_unique<test::test_cluster>(test::test_cluster_options{ 3, false, { "--replicas", "2" } });
  }

  static int observes() { return opcode_count(0x91); }

  // Sets "n" to 1 in the document, creating it when it is missing.
  static with_legacy_durability<mutate_in_request> durable(const std::string& key,
                                                           persist_to persistence,
                                                           replicate_to replication,
                                                           store_semantics semantics = store_semantics::upsert)
  {
    with_legacy_durability<mutate_in_request> request{};
    request.request.id = id_of(key);
    request.request.store_semantics = semantics;
    request.request.specs = { { core::protocol::subdoc_opcode::dict_upsert, "n", { std::byte{ '1' } }, 0, 0 } };
    request.persist_to = persistence;
    request.replicate_to = replication;
    return request;
  }

  pending_mutation start(with_legacy_durability<mutate_in_request> request)
  {
    pending_mutation pending{};
    cluster().execute(std::move(request), pending.handler());
    return pending;
  }
};

// Replicas that take 1.2 s to receive the mutation are seen a few cycles later; the caller gets
// the mutation's own response.
TEST_F(MutateInDurability, MetAfterALagOfSomeCycles)
{
  control("setReplication", { { "copy", 1 }, { "replicationLagMs", 1200 } });
  control("setReplication", { { "copy", 2 }, { "replicationLagMs", 1200 } });
  auto pending = start(durable("lagging", persist_to::two, replicate_to::two));
  const auto [response, took] = pending.get();
  ASSERT_FALSE(response.ctx.ec()) << response.ctx.ec().message();
  EXPECT_NE(response.cas, 0U);
  EXPECT_EQ(response.token.bucket_name, "default");
  EXPECT_EQ(std::to_string(response.token.partition_uuid),
            control("partitionState", { { "partition", response.token.partition_id } }).at("uuid").get<std::string>());
  ASSERT_EQ(response.fields.size(), 1U);
  EXPECT_EQ(response.fields[0].path, "n");
  EXPECT_GE(took, 1200ms);
  EXPECT_LT(took, core::impl::observe_poll_deadline);
  EXPECT_GE(observes(), 6) << "three copies, two cycles at least";
  EXPECT_EQ(stored("lagging").at("value"), R"({"n":1})");
}

// What is answered at once, without a single observe: nothing to poll for (a server durability
// level alone still goes out in the frame), a requirement beyond the bucket's copies, and a
// mutation that failed.
TEST_F(MutateInDurability, AnsweredWithoutPolling)
{
  seed({ { { "key", "existing" }, { "value", { { "n", 0 } } } } });
  struct case_
  {
    const char* key;
    persist_to persistence;
    replicate_to replication;
    store_semantics semantics;
    std::error_code ec;
    bool written;
  };
  const case_ cases[] = {
    { "none", persist_to::none, replicate_to::none, store_semantics::upsert, {}, true },
    { "three replicas of two",
      persist_to::none,
      replicate_to::three,
      store_semantics::upsert,
      errc::key_value::durability_impossible,
      true },
    { "four copies of three",
      persist_to::four,
      replicate_to::none,
      store_semantics::upsert,
      errc::key_value::durability_impossible,
      true },
    { "existing",
      persist_to::one,
      replicate_to::one,
      store_semantics::insert,
      errc::key_value::document_exists,
      false },
  };
  for (const auto& c : cases) {
    auto request = durable(c.key, c.persistence, c.replication, c.semantics);
    request.request.durability_level = core::protocol::durability_level::majority;
    auto pending = start(std::move(request));
    const auto response = pending.get().first;
    EXPECT_EQ(response.ctx.ec(), c.ec) << c.key;
    EXPECT_EQ(observes(), 0) << c.key;
    EXPECT_EQ(response.cas != 0, c.written) << c.key;
    EXPECT_EQ(response.token.sequence_number != 0, c.written) << c.key;
    if (c.written) {
      EXPECT_EQ(stored(c.key).at("durability").at("level"), 1) << c.key;
    }
  }
}

// Requirements the copies never meet: replicas that never persist, and a partition that fails
// over while its replicas are behind (they then answer for another history, which does not
// count). Both end at the poll's deadline with the error in the mutation's response, the
// mutation's CAS, token and fields kept.
TEST_F(MutateInDurability, NeverMetTimesOutWithTheMutationsResponse)
{
  auto first = start(durable("failed-over", persist_to::none, replicate_to::none));
  const auto partition_id = first.get().first.token.partition_id;
  const auto sequence = [partition_id] {
    return control("partitionState", { { "partition", partition_id } }).at("seqno").get<int>();
  };
  const auto before = sequence();
  control("setReplication", { { "copy", 1 }, { "replicationLagMs", 1500 }, { "persistenceLagMs", "never" } });
  control("setReplication", { { "copy", 2 }, { "replicationLagMs", 1500 }, { "persistenceLagMs", "never" } });
  auto failed_over = start(durable("failed-over", persist_to::none, replicate_to::one));
  // over once the mutation is in, well before its replicas have it
  const auto waited = std::chrono::steady_clock::now();
  while (sequence() == before && std::chrono::steady_clock::now() - waited < 10s) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_NE(sequence(), before);
  control("failover", { { "partition", partition_id } });
  auto never_persisted = start(durable("never", persist_to::two, replicate_to::none));

  for (auto* pending : { &never_persisted, &failed_over }) {
    const auto [response, took] = pending->get();
    EXPECT_EQ(response.ctx.ec(), errc::common::ambiguous_timeout) << response.ctx.ec().message();
    EXPECT_GE(took, core::impl::observe_poll_deadline);
    EXPECT_NE(response.cas, 0U);
    EXPECT_NE(response.token.sequence_number, 0U);
    EXPECT_EQ(response.token.bucket_name, "default");
    EXPECT_EQ(response.fields.size(), 1U);
    EXPECT_EQ(response.ctx.id(), pending == &never_persisted ? "never" : "failed-over");
  }
}

// Replies that come as the poll's deadline passes: whichever wins, the caller is answered once.
TEST_F(MutateInDurability, DeadlineAndLastReplyRace)
{
  const auto delay = core::impl::observe_poll_deadline - 5ms;
  add_rule(0x91, { { "delayMs", delay.count() }, { "times", 3 } });
  auto pending = start(durable("race", persist_to::none, replicate_to::two));
  const auto [response, took] = pending.get();
  EXPECT_TRUE(!response.ctx.ec() || response.ctx.ec() == errc::common::ambiguous_timeout)
    << response.ctx.ec().message();
  EXPECT_NE(response.cas, 0U);
  EXPECT_GE(took, delay);
}
} // namespace
