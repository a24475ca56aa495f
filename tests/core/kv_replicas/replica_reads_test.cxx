// The replica reads through cluster::execute against the test cluster: three nodes, two replicas,
// so every partition has a copy on each node. A replica copy that lags answers the version it has
// received; a copy that fails, stalls or answers late leaves the others' answers standing.

#include "tests/core/kv_reads/reads_harness.hxx"

#include "core/bucket.hxx"
#include "core/cluster_execute.hxx"
#include "core/error_codes.hxx"
#include "core/impl/get_replica.hxx"
#include "core/impl/lookup_in_replica.hxx"
#include "core/operations/document_get_all_replicas.hxx"
#include "core/operations/document_get_any_replica.hxx"
#include "core/operations/document_upsert.hxx"
#include "core/operations/lookup_in_all_replicas.hxx"
#include "core/operations/lookup_in_any_replica.hxx"
#include "core/topology/configuration.hxx"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace tarnwick;
using namespace std::chrono_literals;
using namespace tarnwick::core::operations;
using tarnwick::test::kv_reads::execute;
using tarnwick::test::kv_reads::id_of;
using tarnwick::test::kv_reads::text_of;

namespace {
constexpr int get_opcode = 0x00;
constexpr int get_replica_opcode = 0x83;
constexpr std::uint16_t status_not_found = 0x01;
// Lookups go to the active copy and to the replicas under this one opcode, whereas get has one for
// each; a rule meant for a single copy of a lookup has to name its node.
constexpr int lookup_opcode = 0xd0;

// One command per path, in the given order; the response's fields come back in that order too.
// Only the path is set, and the rest keeps its default.
std::vector<core::impl::subdoc::command>
paths(const std::vector<std::string>& names)
{
  std::vector<core::impl::subdoc::command> specs{};
  for (const auto& name : names) {
    core::impl::subdoc::command spec{};
    spec.path = name;
    specs.push_back(spec);
  }
  return specs;
}

class KvReplicaReads : public test::kv_reads::reads_suite
{
protected:
  // Hides the base's version, so GoogleTest starts this suite with three nodes and two replicas in
  // place of a one-node cluster. The base's TearDownTestSuite still releases it, as both use the
  // same cluster_.
  static void SetUpTestSuite()
  {
    cluster_ = std::make_unique<test::test_cluster>(test::test_cluster_options{ 3, false, { "--replicas", "2" } });
  }

  // The group is set before opening, and node 1 is the only one in group_1. A read that prefers
  // the group therefore has one copy to ask, or none once a test moves the nodes to other groups.
  void SetUp() override
  {
    control("reset");
    auto options = test::cluster::test_options();
    // the test cluster's nodes are in group_0, group_1, group_0
    options.server_group = "group_1";
    ASSERT_EQ(runner_->open(test::cluster::origin_of(*cluster_, { 0 }, options)), std::error_code{});
  }

  // Writes through the client, while seed goes through the control interface; the tests use it for
  // the newer version that a held-back replica lacks. The fatal check ends only this helper, not
  // the test that called it.
  void upsert(const std::string& key, const std::string& value)
  {
    upsert_request request{};
    request.id = id_of(key);
    const auto* data = reinterpret_cast<const std::byte*>(value.data());
    request.value = { data, data + value.size() };
    ASSERT_FALSE(execute(cluster(), request).ctx.ec());
  }

  // The node that holds a copy of the key's partition, by the bucket's map.
  std::size_t node_of(const std::string& key, std::size_t copy)
  {
    // The answer comes through a callback, so a promise carries it back, shared because the
    // callback holds on to it as well. Copy 0 is the active one, 1 and up are the replicas. An
    // error, a missing map or a hole gives 99, an index that none of the three nodes has.
    auto promise = std::make_shared<std::promise<std::size_t>>();
    auto future = promise->get_future();
    cluster().with_bucket_configuration(
      "default", [promise, key, copy](std::error_code ec, std::shared_ptr<const core::topology::configuration> config) {
        promise->set_value(ec || !config ? 99 : config->map_key(key, copy).second.value_or(99));
      });
    EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
    return future.get();
  }

  core::impl::get_replica_response get_replica(const std::string& key, std::size_t index)
  {
    core::impl::get_replica_request request{};
    request.id = id_of(key);
    request.id.node_index(index);
    request.timeout = 1s;
    return execute(cluster(), request);
  }
};

TEST_F(KvReplicaReads, GetReplicaReadsTheCopyItsIndexNames)
{
  // Three nodes have room for the active copy and two replicas, so a third replica adds a column
  // without a node.
  control("changeMap", { { "numReplicas", 3 } });
  seed(nlohmann::json::array({ { { "key", "doc" }, { "value", "seeded" }, { "flags", 0x1234 } } }));
  struct read_case
  {
    std::size_t index;
    std::error_code ec;
  };
  // with three nodes the third replica's column is a hole (-1): no node to send it to
  const std::vector<read_case> cases{
    { 1, {} },
    { 2, {} },
    { 3, errc::common::unambiguous_timeout },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    const auto response = get_replica("doc", c.index);
    // A read with no node to go to waits until its deadline. It never left the client, so the
    // timeout is unambiguous.
    EXPECT_EQ(response.ctx.ec(), c.ec) << response.ctx.ec().message();
    if (!c.ec) {
      EXPECT_EQ(text_of(response.value), "seeded");
      EXPECT_EQ(response.flags, 0x1234U);
      EXPECT_NE(response.cas, 0U);
    } else {
      EXPECT_TRUE(response.value.empty());
    }
  }
  EXPECT_EQ(opcode_count(get_replica_opcode), 2) << "the hole is never sent";
}

TEST_F(KvReplicaReads, LaggingReplicaAnswersTheVersionItHas)
{
  // Seeded before replication is held back, so every copy starts with "old" and the upsert alone
  // tells them apart.
  seed(nlohmann::json::array({ { { "key", "doc" }, { "value", "old" } } }));
  // replica 1 has not received anything written from now on; replica 2 has
  control("setReplication", { { "copy", 1 }, { "replicationLagMs", "never" } });
  upsert("doc", "new");

  EXPECT_EQ(text_of(get_replica("doc", 1).value), "old");
  EXPECT_EQ(text_of(get_replica("doc", 2).value), "new");

  get_all_replicas_request all{ id_of("doc") };
  const auto gathered = execute(cluster(), all);
  ASSERT_FALSE(gathered.ctx.ec()) << gathered.ctx.ec().message();
  ASSERT_EQ(gathered.entries.size(), 3U);
  // Counts replica entries by their value, not by position, so the order in which the copies
  // answer makes no difference. The active copy is counted apart, as it must hold the new value.
  std::map<std::string, int> replicas_by_value{};
  int actives = 0;
  for (const auto& entry : gathered.entries) {
    if (entry.replica) {
      ++replicas_by_value[text_of(entry.value)];
    } else {
      ++actives;
      EXPECT_EQ(text_of(entry.value), "new");
    }
  }
  EXPECT_EQ(actives, 1);
  EXPECT_EQ(replicas_by_value, (std::map<std::string, int>{ { "new", 1 }, { "old", 1 } }));
}

TEST_F(KvReplicaReads, AllReplicasGathersEveryCopyThatAnswers)
{
  struct gather_case
  {
    const char* name;
    // the rule on replica 1's node for get_replica
    nlohmann::json rule;
    std::size_t entries;
  };
  const std::vector<gather_case> cases{
    { "a slow copy is waited for", { { "delayMs", 300 } }, 3 },
    { "a copy without the document", { { "status", status_not_found } }, 2 },
    { "a copy that never answers ends by its own deadline", { { "noReply", true } }, 2 },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control("reset");
    seed(nlohmann::json::array({ { { "key", "doc" }, { "value", "v" } } }));
    auto rule = c.rule;
    rule["node"] = node_of("doc", 1);
    rule["times"] = 1;
    add_rule(get_replica_opcode, rule);
    // One second leaves room for the 300 ms copy and ends the silent one, well within the 20 s
    // that execute waits.
    get_all_replicas_request request{ id_of("doc"), 1s };
    const auto response = execute(cluster(), request);
    EXPECT_FALSE(response.ctx.ec()) << response.ctx.ec().message();
    EXPECT_EQ(response.entries.size(), c.entries);
  }
}

TEST_F(KvReplicaReads, EveryCopyFailing)
{
  seed(nlohmann::json::array({ { { "key", "doc" }, { "value", "v" } } }));
  // No node and no times: the rules hold for every node and for both reads below. Two are needed
  // since the active copy is read with get and the replicas with get_replica.
  add_rule(get_opcode, { { "status", status_not_found } });
  add_rule(get_replica_opcode, { { "status", status_not_found } });
  // every copy's error is its own; the read over all copies answers the last one's
  const auto all = execute(cluster(), get_all_replicas_request{ id_of("doc") });
  EXPECT_EQ(all.ctx.ec(), errc::key_value::document_not_found);
  EXPECT_EQ(all.ctx.id(), "doc");
  EXPECT_TRUE(all.entries.empty());
  const auto any = execute(cluster(), get_any_replica_request{ id_of("doc") });
  EXPECT_EQ(any.ctx.ec(), errc::key_value::document_irretrievable);
  EXPECT_EQ(any.ctx.id(), "doc");
  EXPECT_TRUE(any.value.empty());
}

TEST_F(KvReplicaReads, AnyReplicaAnswersTheFirstSuccess)
{
  seed(nlohmann::json::array({ { { "key", "doc" }, { "value", "v" }, { "flags", 7 } } }));
  // the active copy fails at once and one replica is slow: the other replica answers
  add_rule(get_opcode, { { "status", status_not_found } });
  // get_replica on copy 1's node is delayed and get fails everywhere, which leaves copy 2 as the
  // quick success. The replica flag and the time below show that this one answered.
  add_rule(get_replica_opcode, { { "node", node_of("doc", 1) }, { "delayMs", 2000 } });
  const auto started = std::chrono::steady_clock::now();
  const auto response = execute(cluster(), get_any_replica_request{ id_of("doc") });
  ASSERT_FALSE(response.ctx.ec()) << response.ctx.ec().message();
  EXPECT_TRUE(response.replica);
  EXPECT_EQ(text_of(response.value), "v");
  EXPECT_EQ(response.flags, 7U);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2000ms) << "the slow copy was not waited for";
}

TEST_F(KvReplicaReads, EarlyAnswers)
{
  seed(nlohmann::json::array({ { { "key", "doc" }, { "value", "v" } } }));
  // a preference for the group with no group preferred selects nothing: nothing is sent
  {
    get_all_replicas_request all{ id_of("doc"), {}, core::read_preference::server_group };
    get_any_replica_request any{ id_of("doc"), {}, core::read_preference::server_group };
    auto options = test::cluster::test_options();
    ASSERT_TRUE(runner_->close_and_wait());
    // SetUp opened the client in group_1. The group belongs to the options given at open, so a new
    // runner is opened with options that name none.
    runner_ = std::make_unique<test::cluster::cluster_runner>();
    ASSERT_EQ(runner_->open(test::cluster::origin_of(*cluster_, { 0 }, options)), std::error_code{});
    EXPECT_EQ(execute(cluster(), all).ctx.ec(), errc::key_value::document_irretrievable);
    EXPECT_EQ(execute(cluster(), any).ctx.ec(), errc::key_value::document_irretrievable);
    EXPECT_EQ(opcode_count(get_opcode) + opcode_count(get_replica_opcode), 0);
  }
  // only group_1's node: one copy asked, a replica or the active one
  {
    ASSERT_TRUE(runner_->close_and_wait());
    runner_ = std::make_unique<test::cluster::cluster_runner>();
    auto options = test::cluster::test_options();
    options.server_group = "group_1";
    ASSERT_EQ(runner_->open(test::cluster::origin_of(*cluster_, { 0 }, options)), std::error_code{});
    const auto response =
      execute(cluster(), get_all_replicas_request{ id_of("doc"), {}, core::read_preference::server_group });
    ASSERT_EQ(response.entries.size(), 1U);
    // The expected flag follows from the map. With the active copy on node 0, 0 != 1 is true and
    // node 1's entry is a replica; with the active copy on node 1 the entry is the active one.
    EXPECT_EQ(response.entries[0].replica, node_of("doc", 0) != 1);
  }
  // a closed bucket answers before execute returns
  const auto bucket = cluster().lookup_bucket("default");
  ASSERT_TRUE(bucket);
  bucket->close();
  // The handler writes to a local by reference, which works only because it has run by the time
  // execute returns; has_value checks just that. The waiting execute helper would hide a late
  // answer, so it isn't used here.
  std::optional<get_all_replicas_response> all{};
  cluster().execute(get_all_replicas_request{ id_of("doc") },
                    [&all](get_all_replicas_response&& response) { all = std::move(response); });
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->ctx.ec(), errc::common::request_canceled);
  std::optional<get_any_replica_response> any{};
  cluster().execute(get_any_replica_request{ id_of("doc") },
                    [&any](get_any_replica_response&& response) { any = std::move(response); });
  ASSERT_TRUE(any.has_value());
  EXPECT_EQ(any->ctx.ec(), errc::common::request_canceled);
  EXPECT_TRUE(any->replica);
  // a closed cluster as well
  ASSERT_TRUE(runner_->close_and_wait());
  std::optional<get_any_replica_response> closed{};
  cluster().execute(get_any_replica_request{ id_of("doc") },
                    [&closed](get_any_replica_response&& response) { closed = std::move(response); });
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(closed->ctx.ec(), errc::network::cluster_closed);
}

// Reads from several threads while copies answer, fail and stall and the cluster closes under
// them: each handler runs exactly once, and the copies still running after an any-replica answer
// end at the close unheard.
TEST_F(KvReplicaReads, ExactlyOneAnswerUnderRaces)
{
  seed(nlohmann::json::array({ { { "key", "doc" }, { "value", "v" } } }));
  // Both rules run out after 40 uses, well short of the 480 reads, so failing and slow copies can
  // be mixed with plain answers.
  add_rule(get_replica_opcode, { { "node", node_of("doc", 1) }, { "status", status_not_found }, { "times", 40 } });
  add_rule(get_replica_opcode, { { "node", node_of("doc", 2) }, { "delayMs", 50 }, { "times", 40 } });
  constexpr int threads = 4;
  constexpr int reads_per_thread = 60;
  // 4 threads with 60 rounds of two reads make 480 slots, one per handler: even for the
  // all-replicas read, odd for the any-replica one. The counters start at zero through
  // value-initialisation.
  std::vector<std::atomic_int> answers(threads * reads_per_thread * 2);
  std::atomic_int answered{ 0 };
  auto all_answered = std::make_shared<std::promise<void>>();
  // fetch_add returns the value before, so only a slot's first call raises answered, and only the
  // call that takes it from 479 to 480 sets the promise. A repeated call shows up in its slot and
  // never sets the promise twice, which would throw.
  const auto note = [&answers, &answered, all_answered](std::size_t slot) {
    if (answers[slot].fetch_add(1) == 0 && answered.fetch_add(1) + 1 == static_cast<int>(answers.size())) {
      all_answered->set_value();
    }
  };
  std::vector<std::thread> workers{};
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([this, t, &note]() {
      for (int i = 0; i < reads_per_thread; ++i) {
        // Gives each round its own pair: thread 2 in round 5 has (2 * 60 + 5) * 2 = 250, and 251
        // for the any-replica read.
        const auto slot = static_cast<std::size_t>((t * reads_per_thread + i) * 2);
        cluster().execute(get_all_replicas_request{ id_of("doc"), 2s },
                          [&note, slot](get_all_replicas_response&&) { note(slot); });
        cluster().execute(get_any_replica_request{ id_of("doc"), 2s },
                          [&note, slot](get_any_replica_response&&) { note(slot + 1); });
      }
    });
  }
  // the cluster closes while reads are being sent: a read's first copies end on the I/O thread,
  // cancelled by the close, while its last ones answer cluster_closed on the sending thread
  ASSERT_TRUE(test::eventually([&answered] { return answered.load() >= 20; }));
  auto closed = std::make_shared<std::promise<void>>();
  // Started while the workers may still be sending, and not waited for here; joining them first
  // would leave no sends to race with the close.
  cluster().close([closed]() { closed->set_value(); });
  for (auto& w : workers) {
    w.join();
  }
  // Needs all 480 first answers, including those of reads sent after the close; a read whose
  // handler was dropped runs into the 30 s.
  ASSERT_EQ(all_answered->get_future().wait_for(30s), std::future_status::ready);
  // whatever was still in flight has ended with the close; a late answer must not reach a
  // handler again
  ASSERT_EQ(closed->get_future().wait_for(15s), std::future_status::ready);
  // Checked after both waits. The promise already rules out 0, so a value above 1 is what this
  // finds: a handler called again.
  for (std::size_t slot = 0; slot < answers.size(); ++slot) {
    EXPECT_EQ(answers[slot].load(), 1) << "read " << slot;
  }
}

TEST_F(KvReplicaReads, LookupInReplicaReadsTheCopyItsIndexNames)
{
  seed(nlohmann::json::array({ { { "key", "doc" }, { "value", R"({"a":"old","b":2})" }, { "json", true } } }));
  control("setReplication", { { "copy", 1 }, { "replicationLagMs", "never" } });
  upsert("doc", R"({"a":"new","b":2})");
  struct lookup_case
  {
    std::size_t index;
    // The raw JSON of the field, so a string is expected with its quotes.
    const char* a;
  };
  for (const auto& c : std::vector<lookup_case>{ { 1, R"("old")" }, { 2, R"("new")" } }) {
    SCOPED_TRACE(c.index);
    core::impl::lookup_in_replica_request request{};
    request.id = id_of("doc");
    request.id.node_index(c.index);
    request.specs = paths({ "a", "missing" });
    const auto response = execute(cluster(), request);
    ASSERT_FALSE(response.ctx.ec()) << response.ctx.ec().message();
    ASSERT_EQ(response.fields.size(), 2U);
    EXPECT_EQ(text_of(response.fields[0].value), c.a);
    EXPECT_EQ(response.fields[1].ec, errc::key_value::path_not_found) << "a failed path stays the path's";
  }
}

TEST_F(KvReplicaReads, LookupInAllAndAnyReplicas)
{
  seed(nlohmann::json::array({ { { "key", "doc" }, { "value", R"({"a":1})" }, { "json", true } } }));
  const auto all = execute(cluster(), lookup_in_all_replicas_request{ id_of("doc"), paths({ "a", "missing" }) });
  ASSERT_FALSE(all.ctx.ec()) << all.ctx.ec().message();
  ASSERT_EQ(all.entries.size(), 3U);
  int replicas = 0;
  for (const auto& entry : all.entries) {
    replicas += entry.replica ? 1 : 0;
    ASSERT_EQ(entry.fields.size(), 2U);
    EXPECT_EQ(text_of(entry.fields[0].value), "1");
    EXPECT_EQ(entry.fields[1].ec, errc::key_value::path_not_found);
  }
  EXPECT_EQ(replicas, 2);

  // the active copy fails: a replica answers
  add_rule(lookup_opcode, { { "node", node_of("doc", 0) }, { "status", status_not_found } });
  // Each node holds one copy of the document, so the rule on node_of("doc", 0) hits the active
  // copy alone.
  const auto any = execute(cluster(), lookup_in_any_replica_request{ id_of("doc"), paths({ "a" }) });
  ASSERT_FALSE(any.ctx.ec()) << any.ctx.ec().message();
  EXPECT_TRUE(any.replica);
  ASSERT_EQ(any.fields.size(), 1U);
  EXPECT_EQ(text_of(any.fields[0].value), "1");

  // every copy fails
  add_rule(lookup_opcode, { { "status", status_not_found } });
  EXPECT_EQ(execute(cluster(), lookup_in_any_replica_request{ id_of("doc"), paths({ "a" }) }).ctx.ec(),
            errc::key_value::document_irretrievable);
  EXPECT_EQ(execute(cluster(), lookup_in_all_replicas_request{ id_of("doc"), paths({ "a" }) }).ctx.ec(),
            errc::key_value::document_not_found);
}

// What a lookup over copies answers before it asks any, and that it then sends nothing.
TEST_F(KvReplicaReads, LookupOverCopiesEarlyAnswers)
{
  seed(nlohmann::json::array({ { { "key", "doc" }, { "value", R"({"a":1})" }, { "json", true } } }));
  struct early_case
  {
    const char* name;
    bool capability;
    std::vector<std::string> specs;
    core::read_preference preference;
    std::error_code ec;
  };
  const auto group = core::read_preference::server_group;
  const auto none = core::read_preference::none;
  // The first two cases each break one condition; the last two combine one with an empty choice of
  // copies, which shows the order of the checks.
  const std::vector<early_case> cases{
    { "the bucket cannot read lookups from replicas", false, { "a" }, none, errc::common::feature_not_available },
    { "no specs", true, {}, none, errc::common::invalid_argument },
    // no copy chosen (no node in that group) wins over both
    { "no copy and no capability", false, { "a" }, group, errc::key_value::document_irretrievable },
    { "no copy and no specs", true, {}, group, errc::key_value::document_irretrievable },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control("reset");
    control("setBucketCapability", { { "name", "subdoc.ReplicaRead" }, { "enabled", c.capability } });
    // Moves all nodes to group A, while the client was opened in group_1: a preference for the
    // group finds no node, and without a preference the groups don't matter.
    control("setServerGroups", { { "groups", { "A", "A", "A" } } });
    // the bucket reads the map again when it opens
    release();
    const auto all =
      execute(cluster(), lookup_in_all_replicas_request{ id_of("doc"), paths(c.specs), {}, {}, c.preference });
    // Unlike reads whose copies all fail, both kinds of lookup give the same code here, because it
    // is decided before a copy is asked.
    EXPECT_EQ(all.ctx.ec(), c.ec);
    EXPECT_TRUE(all.entries.empty());
    const auto any =
      execute(cluster(), lookup_in_any_replica_request{ id_of("doc"), paths(c.specs), {}, {}, c.preference });
    EXPECT_EQ(any.ctx.ec(), c.ec);
    EXPECT_TRUE(any.replica);
    EXPECT_EQ(any.ctx.id(), "doc");
    EXPECT_EQ(opcode_count(lookup_opcode), 0);
  }
}
} // namespace
