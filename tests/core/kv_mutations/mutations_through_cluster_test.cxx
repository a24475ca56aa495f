// The mutations through cluster::execute against the test cluster: the bucket maps each key to its
// partition and node, the token names where the mutation went, observe_seqno reaches the copy its
// node index names, and client-side durability polls the copies the bucket's map lists.

#include "tests/core/kv_reads/reads_harness.hxx"

#include "core/cluster_execute.hxx"
#include "core/error_codes.hxx"
#include "core/impl/observe_poll.hxx"
#include "core/impl/observe_seqno.hxx"
#include "core/legacy_durability.hxx"
#include "core/operations/document_append.hxx"
#include "core/operations/document_decrement.hxx"
#include "core/operations/document_increment.hxx"
#include "core/operations/document_insert.hxx"
#include "core/operations/document_prepend.hxx"
#include "core/operations/document_remove.hxx"
#include "core/operations/document_replace.hxx"
#include "core/operations/document_upsert.hxx"
#include "core/operations/with_legacy_durability.hxx"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace tarnwick;
using namespace std::chrono_literals;
using namespace tarnwick::core::operations;
using tarnwick::test::kv_reads::execute;
using tarnwick::test::kv_reads::id_of;

namespace {
// Copies by length, not up to a terminator, so embedded zero bytes survive and an empty string
// gives an empty vector. The braces in the return pick the iterator-range constructor, since a
// pointer is no std::byte.
std::vector<std::byte>
bytes_of(const std::string& text)
{
  const auto* data = reinterpret_cast<const std::byte*>(text.data());
  return { data, data + text.size() };
}

// Three nodes, two replicas: every partition has a copy on each node.
class KvMutationsThroughCluster : public test::kv_reads::reads_suite
{
protected:
  // GoogleTest calls this once, before the first test of the suite, so the cluster is not rebuilt
  // for each test. With the active copy, two replicas make three copies, which gives the node
  // indexes 0 to 2 used below.
  static void SetUpTestSuite()
  {
    cluster_ = std::make_unique<test::test_cluster>(test::test_cluster_options{ 3, false, { "--replicas", "2" } });
  }

  // Asks the test cluster itself, so a token is compared with the server's own state and not with
  // another client answer. The uuid arrives as decimal text and is parsed to 64 bits.
  static std::uint64_t partition_uuid(std::uint16_t partition)
  {
    return std::stoull(control("partitionState", { { "partition", partition } }).at("uuid").get<std::string>());
  }

  // Only builds the request; callers send it through execute or wrap it for client-side durability
  // first.
  upsert_request upsert(const std::string& key, const std::string& value)
  {
    upsert_request request{};
    request.id = id_of(key);
    request.value = bytes_of(value);
    return request;
  }
};

// Runs one document through its whole life, each step relying on the value and CAS the step before
// left behind.
TEST_F(KvMutationsThroughCluster, EachMutationIsMappedToItsPartition)
{
  insert_request insert{};
  insert.id = id_of("doc");
  insert.value = bytes_of(R"({"n":1})");
  insert.flags = 0x02000000;
  const auto inserted = execute(cluster(), insert);
  ASSERT_FALSE(inserted.ctx.ec()) << inserted.ctx.ec().message();
  const auto partition = inserted.token.partition_id;
  EXPECT_EQ(inserted.token.partition_uuid, partition_uuid(partition));
  // Needs a partition with no earlier write; the count at the end of the test continues from this
  // 1.
  EXPECT_EQ(inserted.token.sequence_number, 1U);
  EXPECT_EQ(inserted.token.bucket_name, "default");
  EXPECT_EQ(std::to_string(inserted.cas), stored("doc").at("cas").get<std::string>());
  EXPECT_EQ(execute(cluster(), insert).ctx.ec(), errc::key_value::document_exists);

  replace_request replace{};
  replace.id = id_of("doc");
  replace.value = bytes_of("10");
  // A CAS off by one must be refused and leave the document alone, so that the original CAS still
  // fits the next replace.
  replace.cas = inserted.cas + 1;
  EXPECT_EQ(execute(cluster(), replace).ctx.ec(), errc::common::cas_mismatch);
  replace.cas = inserted.cas;
  const auto replaced = execute(cluster(), replace);
  ASSERT_FALSE(replaced.ctx.ec()) << replaced.ctx.ec().message();

  append_request append{};
  append.id = id_of("doc");
  append.value = bytes_of("0");
  prepend_request prepend{};
  prepend.id = id_of("doc");
  prepend.value = bytes_of("1");
  const auto appended = execute(cluster(), append);
  const auto prepended = execute(cluster(), prepend);
  // The value was "10"; appending "0" gives "100" and prepending "1" gives "1100". This one check
  // covers both results, and the counters below start from it.
  EXPECT_EQ(stored("doc").at("value"), "1100");

  increment_request increment{};
  increment.id = id_of("doc");
  increment.delta = 11;
  const auto incremented = execute(cluster(), increment);
  // 1100 + 11 = 1111, and the decrement by 111 then leaves 1000.
  EXPECT_EQ(incremented.content, 1111U);
  decrement_request decrement{};
  decrement.id = id_of("doc");
  decrement.delta = 111;
  const auto decremented = execute(cluster(), decrement);
  EXPECT_EQ(decremented.content, 1000U);

  remove_request remove{};
  remove.id = id_of("doc");
  const auto removed = execute(cluster(), remove);
  ASSERT_FALSE(removed.ctx.ec()) << removed.ctx.ec().message();
  EXPECT_EQ(execute(cluster(), remove).ctx.ec(), errc::key_value::document_not_found);

  // one partition, one history: the sequence numbers follow each other
  std::uint64_t seqno = 1;
  // Listed in the order the mutations were sent, which the running count depends on.
  for (const auto* token :
       { &replaced.token, &appended.token, &prepended.token, &incremented.token, &decremented.token, &removed.token }) {
    EXPECT_EQ(token->partition_id, partition);
    EXPECT_EQ(token->partition_uuid, inserted.token.partition_uuid);
    // Replace is expected at 2 and remove at 7. The refused insert and the replace with the wrong
    // CAS came in between, so this also shows that a refused mutation uses up no sequence number.
    EXPECT_EQ(token->sequence_number, ++seqno);
  }
}

// observe_seqno goes to the node of the copy its node index names.
TEST_F(KvMutationsThroughCluster, ObserveSeqnoReachesEachCopy)
{
  // Both lags are set before the write, so that the three copies end up in different states: copy
  // 1 receives the mutation but never persists it, and copy 2 never receives it.
  control("setReplication", { { "copy", 1 }, { "persistenceLagMs", "never" } });
  control("setReplication", { { "copy", 2 }, { "replicationLagMs", "never" } });
  const auto token = execute(cluster(), upsert("o", "v")).token;
  ASSERT_NE(token.sequence_number, 0U);
  struct copy_case
  {
    std::size_t node_index;
    std::uint64_t current;
    std::uint64_t persisted;
  };
  // Each copy has its own pair of numbers, so a request routed to the wrong node shows up as a
  // wrong answer: the active copy has both, copy 1 only the current one, copy 2 neither.
  const copy_case cases[] = {
    { 0, token.sequence_number, token.sequence_number },
    { 1, token.sequence_number, 0 },
    { 2, 0, 0 },
  };
  for (const auto& c : cases) {
    core::impl::observe_seqno_request request{};
    request.id = id_of("o");
    // The index selects the copy, with 0 the active one; the active flag below has to agree with
    // it.
    request.id.node_index(c.node_index);
    request.active = c.node_index == 0;
    request.partition_uuid = token.partition_uuid;
    const auto response = execute(cluster(), request);
    ASSERT_FALSE(response.ctx.ec()) << c.node_index << ": " << response.ctx.ec().message();
    EXPECT_EQ(response.partition, token.partition_id) << c.node_index;
    EXPECT_EQ(response.current_seqno, c.current) << c.node_index;
    EXPECT_EQ(response.last_persisted_seqno, c.persisted) << c.node_index;
    EXPECT_EQ(response.active, c.node_index == 0) << c.node_index;
  }
}

TEST_F(KvMutationsThroughCluster, ClientSideDurability)
{
  struct durability_case
  {
    const char* key;
    core::persist_to persistence;
    core::replicate_to replication;
    std::error_code ec;
  };
  // An empty error code stands for success. With two replicas, persist_to::two passes, while
  // persist_to::three is refused even though three copies exist.
  const durability_case cases[] = {
    { "both", core::persist_to::two, core::replicate_to::two, {} },
    { "three copies need three replicas",
      core::persist_to::three,
      core::replicate_to::none,
      errc::key_value::durability_impossible },
    { "active", core::persist_to::active, core::replicate_to::none, {} },
    { "more replicas than the bucket has",
      core::persist_to::none,
      core::replicate_to::three,
      errc::key_value::durability_impossible },
    { "four copies of three",
      core::persist_to::four,
      core::replicate_to::none,
      errc::key_value::durability_impossible },
  };
  for (const auto& c : cases) {
    // The count runs on across the cases, so each case takes its own starting value.
    const auto observes = opcode_count(0x91);
    with_legacy_durability<upsert_request> request{ upsert(c.key, "v"), c.persistence, c.replication };
    const auto response = execute(cluster(), request);
    EXPECT_EQ(response.ctx.ec(), c.ec) << c.key;
    // written either way
    EXPECT_NE(response.cas, 0U) << c.key;
    // The durability requirement does not guard the write: an impossible one is reported after the
    // document has been stored.
    EXPECT_TRUE(stored(c.key).at("found").get<bool>()) << c.key;
    if (c.ec) {
      // An impossible requirement is recognised without sending a single observe.
      EXPECT_EQ(opcode_count(0x91), observes) << c.key;
    }
  }

  with_legacy_durability<increment_request> counter{};
  counter.request.id = id_of("counter");
  // The counter does not exist yet, so the increment answers with this value and applies no delta.
  // Getting 5 back shows that the wrapper hands on the wrapped request's own response.
  counter.request.initial_value = 5;
  counter.replicate_to = core::replicate_to::one;
  const auto counted = execute(cluster(), counter);
  EXPECT_FALSE(counted.ctx.ec()) << counted.ctx.ec().message();
  EXPECT_EQ(counted.content, 5U);
}

// The write comes first because the poll needs a real token, and it can only be had while the
// cluster is open.
TEST_F(KvMutationsThroughCluster, ClosedClusterAnswersAtOnce)
{
  const auto written = execute(cluster(), upsert("k", "v"));
  ASSERT_FALSE(written.ctx.ec());
  ASSERT_TRUE(runner_->close_and_wait());
  // a poll whose cluster closed has no configuration to work from
  auto polled = std::make_shared<std::promise<std::error_code>>();
  // The callback shares ownership of the promise, so it stays valid even if the wait below gives
  // up and the test returns first. It must run only once, since setting the value again throws.
  core::impl::initiate_observe_poll(cluster(),
                                    id_of("k"),
                                    written.token,
                                    {},
                                    core::persist_to::one,
                                    core::replicate_to::none,
                                    [polled](std::error_code ec) { polled->set_value(ec); });
  auto poll_result = polled->get_future();
  // Bounds the wait, so a callback that never comes fails the test instead of hanging it.
  ASSERT_EQ(poll_result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(poll_result.get(), errc::network::cluster_closed);
  EXPECT_EQ(execute(cluster(), upsert("k", "v")).ctx.ec(), errc::network::cluster_closed);
  with_legacy_durability<upsert_request> durable{ upsert("k", "v"), core::persist_to::one, core::replicate_to::one };
  EXPECT_EQ(execute(cluster(), durable).ctx.ec(), errc::network::cluster_closed);
}
} // namespace
