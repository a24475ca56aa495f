/*
 * Runs the key-value mutation commands against a one-node test cluster and compares what the
 * client answers with what the server recorded. The cluster starts once for the suite, while SetUp
 * resets it and opens a new session before each test, so sequence numbers, opcode counters and the
 * mutation log have a known start. A test fills a request, sends it through execute, which blocks
 * until the response is there, and reads the server's side back through control. Swallowed
 * replies, closed connections and durability statuses are set up through control too, before the
 * request they are meant for.
 */
#include "command_harness.hxx"

#include "core/error_codes.hxx"
#include "core/impl/observe_seqno.hxx"
#include "core/operations/document_append.hxx"
#include "core/operations/document_decrement.hxx"
#include "core/operations/document_increment.hxx"
#include "core/operations/document_insert.hxx"
#include "core/operations/document_prepend.hxx"
#include "core/operations/document_remove.hxx"
#include "core/operations/document_replace.hxx"
#include "core/operations/document_upsert.hxx"
#include "core/protocol/durability_level.hxx"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using namespace tarnwick;
using namespace std::chrono_literals;
using namespace tarnwick::core::operations;
using tarnwick::core::document_id;
using tarnwick::core::protocol::durability_level;
using tarnwick::test::cluster_control;
using tarnwick::test::kv_command::run;
using tarnwick::test::kv_command::single_session_manager;

namespace {
std::vector<std::byte>
bytes_of(const std::string& text)
{
  // std::byte may alias any object, so viewing the characters this way is allowed. The two
  // pointers select the vector's range constructor, which copies the bytes, so the result does not
  // depend on the lifetime of text.
  const auto* data = reinterpret_cast<const std::byte*>(text.data());
  return { data, data + text.size() };
}

document_id
key(const std::string& name)
{
  return { "default", "_default", "_default", name };
}

// The mutation records run as commands over one session of a one-node cluster.
class KvMutationCommands : public ::testing::Test
{
protected:
  // The cluster outlives the single tests, so what one of them changes on the server stays until
  // the reset in the next SetUp.
  static void SetUpTestSuite() { cluster_ = std::make_unique<test::test_cluster>(test::test_cluster_options{ 1 }); }
  static void TearDownTestSuite() { cluster_.reset(); }

  void SetUp() override
  {
    // The reset goes first, so the new session does not meet rules left by the test before. Tests
    // depend on it for their counts too: EachMutationEndToEnd expects the first mutation to get
    // sequence number 1, and the durability test reads the mutation log from index 0.
    control("reset");
    manager_ = std::make_shared<single_session_manager>(test::open_bucket_session(io_.ctx(), *cluster_));
  }

  void TearDown() override { manager_->session().stop(retry_reason::do_not_retry); }

  static nlohmann::json control(const std::string& operation,
                                const nlohmann::json& arguments = nlohmann::json::object())
  {
    return cluster_control(cluster_->control_url(), operation, arguments);
  }

  static nlohmann::json stored(const std::string& name) { return control("getDocument", { { "key", name } }); }

  static std::uint64_t partition_uuid(std::uint16_t partition)
  {
    // The uuid comes as a decimal string in the JSON and is parsed to 64 bits here. A missing
    // field or another JSON type throws, which fails the test.
    return std::stoull(control("partitionState", { { "partition", partition } }).at("uuid").get<std::string>());
  }

  // Counters are keyed by two hex digits, so opcode 5 is looked up as 0x05; a missing entry counts
  // as 0.
  static int received(int opcode) { return control("stats").at("opcodes").value(fmt::format("0x{:02x}", opcode), 0); }

  // default_timeout applies when the request has no timeout of its own; the durability cases with
  // an empty timeout rely on that.
  template<typename Request>
  auto execute(Request request, std::chrono::milliseconds default_timeout = 5s)
  {
    return run(io_.ctx(), manager_, std::move(request), default_timeout);
  }

  upsert_request upsert(const std::string& name, const std::string& value)
  {
    upsert_request request{};
    request.id = key(name);
    request.value = bytes_of(value);
    return request;
  }

  static std::unique_ptr<test::test_cluster> cluster_;
  // Declared before manager_ and so destroyed after it: the manager's session was opened on this
  // context.
  test::io_thread io_{};
  std::shared_ptr<single_session_manager> manager_{};
};
std::unique_ptr<test::test_cluster> KvMutationCommands::cluster_{};

// Each success answers the document's CAS and a token naming the partition, its uuid, the
// mutation's sequence number and the bucket; each failure zeros and its error.
TEST_F(KvMutationCommands, EachMutationEndToEnd)
{
  // Nonzero on purpose of the checks: a failed answer must carry partition 0, so a filled token
  // can be told from an empty one.
  constexpr std::uint16_t partition = 9;
  const auto uuid = partition_uuid(partition);
  // Counts the mutations the server has applied. Each success check increments it first, so the
  // checks must follow the order of the mutations, one per mutation: insert is 1, replace 2, and
  // so on up to the remove with 8 and the created counter with 9. A failed command must not use up
  // a number, or the next success check would be off by one.
  std::uint64_t seqno = 0;
  const auto succeeded = [&](const auto& response, const char* name) {
    EXPECT_FALSE(response.ctx.ec()) << name << ": " << response.ctx.ec().message();
    // The control service gives the CAS as a string, so both are compared as text. This looks up
    // "doc" as it is now, so it must run before the next mutation changes the CAS, and it needs
    // the document to exist.
    EXPECT_EQ(std::to_string(response.cas), stored("doc").at("cas").get<std::string>()) << name;
    EXPECT_EQ(response.token.partition_id, partition) << name;
    EXPECT_EQ(response.token.partition_uuid, uuid) << name;
    EXPECT_EQ(response.token.sequence_number, ++seqno) << name;
    EXPECT_EQ(response.token.bucket_name, "default") << name;
  };
  const auto failed = [&](const auto& response, std::error_code expected, const char* name) {
    EXPECT_EQ(response.ctx.ec(), expected) << name;
    EXPECT_EQ(response.cas, 0U) << name;
    EXPECT_EQ(response.token.sequence_number, 0U) << name;
    EXPECT_EQ(response.token.partition_id, 0U) << name;
    EXPECT_TRUE(response.token.bucket_name.empty()) << name;
  };

  insert_request insert{};
  insert.id = key("doc");
  insert.partition = partition;
  insert.value = bytes_of(R"({"a":1})");
  insert.flags = 0x02000000;
  const auto inserted = execute(insert);
  succeeded(inserted, "insert");
  // The insert with flags set is stored with datatype 0x01; the replace further down leaves the
  // flags at their default and ends with datatype 0.
  EXPECT_EQ(stored("doc").at("datatype"), 0x01);
  failed(execute(insert), errc::key_value::document_exists, "insert of an existing key");

  replace_request replace{};
  replace.id = key("doc");
  replace.partition = partition;
  replace.value = bytes_of("mid");
  // One more than the CAS just handed out is a value the document does not hold. The same request
  // succeeds once it carries inserted.cas, which shows that the CAS alone was refused.
  replace.cas = inserted.cas + 1;
  failed(execute(replace), errc::common::cas_mismatch, "replace with a stale CAS");
  replace.cas = inserted.cas;
  succeeded(execute(replace), "replace");
  EXPECT_EQ(stored("doc").at("datatype"), 0);

  append_request append{};
  append.id = key("doc");
  append.partition = partition;
  append.value = bytes_of(">");
  succeeded(execute(append), "append");
  prepend_request prepend{};
  prepend.id = key("doc");
  prepend.partition = partition;
  prepend.value = bytes_of("<");
  succeeded(execute(prepend), "prepend");
  EXPECT_EQ(stored("doc").at("value"), "<mid>");

  // The counters need a number to work on, so "<mid>" is overwritten with "7": the increment by 3
  // then answers 10 and the decrement by 4 answers 6.
  auto up = upsert("doc", "7");
  up.partition = partition;
  succeeded(execute(up), "upsert");

  increment_request increment{};
  increment.id = key("doc");
  increment.partition = partition;
  increment.delta = 3;
  const auto incremented = execute(increment);
  succeeded(incremented, "increment");
  EXPECT_EQ(incremented.content, 10U);
  decrement_request decrement{};
  decrement.id = key("doc");
  decrement.partition = partition;
  decrement.delta = 4;
  const auto decremented = execute(decrement);
  succeeded(decremented, "decrement");
  EXPECT_EQ(decremented.content, 6U);

  remove_request remove{};
  remove.id = key("doc");
  remove.partition = partition;
  remove.cas = 1;
  failed(execute(remove), errc::common::cas_mismatch, "remove with a stale CAS");
  // A CAS of zero asks for no comparison, so the request that was just refused now removes the
  // document.
  remove.cas = 0;
  const auto removed = execute(remove);
  // Checked by hand, because the success check would look up the CAS of a document that is gone.
  // The removal still takes a sequence number, hence the increment here.
  EXPECT_FALSE(removed.ctx.ec()) << removed.ctx.ec().message();
  EXPECT_EQ(removed.token.sequence_number, ++seqno);

  failed(execute(remove), errc::key_value::document_not_found, "remove of a missing key");
  // replace still holds the CAS of the insert, which is long outdated, yet the missing document
  // decides the error and not the CAS.
  failed(execute(replace), errc::key_value::document_not_found, "replace of a missing key");
  failed(execute(append), errc::key_value::document_not_found, "append to a missing key");
  const auto missing_counter = execute(increment);
  failed(missing_counter, errc::key_value::document_not_found, "increment without an initial value");
  EXPECT_EQ(missing_counter.content, 0U);
  // With an initial value the missing counter is created. The delta of 3 is not added to it, so
  // the answer is 42 and not 45.
  increment.initial_value = 42;
  increment.expiry = 100;
  const auto created = execute(increment);
  succeeded(created, "increment with an initial value");
  EXPECT_EQ(created.content, 42U);
  EXPECT_GT(stored("doc").at("expiry").get<std::uint64_t>(), 0U);
}

// The durability entry carries 0.9 of the command's timeout, which a durable request raises to
// 1500 ms at least; without a level there is no entry and no floor.
TEST_F(KvMutationCommands, DurabilityTimeoutsReachTheServer)
{
  struct timeout_case
  {
    durability_level level;
    // Empty means that the command falls back to default_timeout.
    std::optional<std::chrono::milliseconds> timeout;
    std::chrono::milliseconds default_timeout;
    nlohmann::json expected;
  };
  // Traced by row: 2000 ms gives 1800; 1000 ms is raised to 1500 and gives 1350; the default of
  // 2500 ms gives 2250; a default of 10 ms is raised like an explicit timeout and gives 1350 as
  // well; 100 s would give 90000 and is capped at 65535, the largest 16-bit value; without a level
  // the log holds null.
  const timeout_case cases[] = {
    { durability_level::majority, 2000ms, 5s, { { "level", 1 }, { "timeoutMs", 1800 } } },
    { durability_level::majority_and_persist_active, 1000ms, 5s, { { "level", 2 }, { "timeoutMs", 1350 } } },
    { durability_level::persist_to_majority, {}, 2500ms, { { "level", 3 }, { "timeoutMs", 2250 } } },
    { durability_level::majority, {}, 10ms, { { "level", 1 }, { "timeoutMs", 1350 } } },
    { durability_level::majority, 100s, 5s, { { "level", 1 }, { "timeoutMs", 65535 } } },
    { durability_level::none, 2000ms, 5s, nullptr },
  };
  for (const auto& c : cases) {
    auto request = upsert("d", "v");
    request.durability_level = c.level;
    request.timeout = c.timeout;
    EXPECT_FALSE(execute(request, c.default_timeout).ctx.ec());
  }
  // A remove carries the same entry as an upsert, here 3000 ms giving 2700. It needs the "d" the
  // loop has written, and it comes last in the log.
  remove_request remove{};
  remove.id = key("d");
  remove.durability_level = durability_level::majority;
  remove.timeout = 3000ms;
  EXPECT_FALSE(execute(remove).ctx.ec());

  const auto log = control("mutationLog").at("mutations");
  // The commands ran one after the other, so log entry i belongs to case i. An assertion guards
  // the size, since at would throw on a shorter log; the extra entry is the remove.
  ASSERT_EQ(log.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(log.at(i).at("durability"), cases[i].expected) << i;
  }
  EXPECT_EQ(log.back().at("durability"), (nlohmann::json{ { "level", 1 }, { "timeoutMs", 2700 } }));
}

// A durable write that times out below the floor still has the floor's time: it is not cut short.
TEST_F(KvMutationCommands, DurableWriteRunsForTheFloorAtLeast)
{
  // The server swallows the upsert, so nothing but the client's own deadline can end the request.
  control("addKvRule", { { "opcode", 0x01 }, { "noReply", true } });
  auto request = upsert("d", "v");
  request.durability_level = durability_level::majority;
  request.timeout = 100ms;
  // execute blocks until the answer, so the clock covers the whole wait: 100 ms were asked for and
  // at least 1500 ms must pass.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(execute(request).ctx.ec(), errc::common::ambiguous_timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);
}

// Durability statuses from the server: the in-progress ones are retried until the deadline, the
// others complete with their error.
TEST_F(KvMutationCommands, DurabilityStatusesMapToTheirErrors)
{
  struct status_case
  {
    int status;
    std::error_code ec;
    // do_not_retry stands for a status that must complete on its first answer.
    retry_reason retried;
  };
  const status_case cases[] = {
    { 0xa0, errc::key_value::durability_level_not_available, retry_reason::do_not_retry },
    { 0xa1, errc::key_value::durability_impossible, retry_reason::do_not_retry },
    { 0xa2, errc::common::ambiguous_timeout, retry_reason::kv_sync_write_in_progress },
    { 0xa3, errc::key_value::durability_ambiguous, retry_reason::do_not_retry },
    { 0xa4, errc::common::ambiguous_timeout, retry_reason::kv_sync_write_re_commit_in_progress },
  };
  for (const auto& c : cases) {
    control("setDurability", { { "status", c.status } });
    auto request = upsert("d", "v");
    request.durability_level = durability_level::majority;
    // The smallest timeout that the durable floor leaves as it is. The two in-progress statuses
    // use it up completely, because the server keeps giving the same answer, and so they end as
    // timeouts and not with an error of their own.
    request.timeout = 1500ms;
    const auto response = execute(request);
    EXPECT_EQ(response.ctx.ec(), c.ec) << c.status;
    EXPECT_EQ(response.token.sequence_number, 0U) << c.status;
    if (c.retried == retry_reason::do_not_retry) {
      EXPECT_EQ(response.ctx.retry_attempts(), 0U) << c.status;
    } else {
      EXPECT_GE(response.ctx.retry_attempts(), 1U) << c.status;
      // The reasons form a set, so many retries for one cause still leave a single element; a
      // second element would mean that something else was retried too.
      EXPECT_EQ(response.ctx.retry_reasons(), std::set<retry_reason>{ c.retried }) << c.status;
    }
  }
}

// A mutation may have been applied when no answer came: it is never sent twice on its own account.
TEST_F(KvMutationCommands, UnansweredMutationsAreAmbiguousAndNeverResent)
{
  // The rule swallows one upsert only. A resent copy would be answered and turn the timeout into a
  // success, so both the error and the counter would give a resend away.
  control("addKvRule", { { "opcode", 0x01 }, { "noReply", true }, { "times", 1 } });
  auto request = upsert("a", "v");
  request.timeout = 200ms;
  EXPECT_EQ(execute(request).ctx.ec(), errc::common::ambiguous_timeout);
  EXPECT_EQ(received(0x01), 1);

  // The server closes the connection on the increment. The request is canceled and not retried,
  // since the client cannot know whether the counter was changed.
  control("addKvRule", { { "opcode", 0x05 }, { "close", true }, { "times", 1 } });
  increment_request increment{};
  increment.id = key("n");
  // With an initial value an applied increment would have created "n", so its absence below shows
  // that nothing was applied before the connection closed.
  increment.initial_value = 1;
  const auto closed = execute(increment);
  EXPECT_EQ(closed.ctx.ec(), errc::common::request_canceled);
  EXPECT_EQ(closed.ctx.retry_attempts(), 0U);
  EXPECT_EQ(received(0x05), 1);
  EXPECT_FALSE(stored("n").at("found").get<bool>());
}

// Whole documents travel compressed where the session allows it; appended bytes never do.
TEST_F(KvMutationCommands, CompressionOfLargeValues)
{
  // The text is 9 + 64 * 8 + 7 = 528 bytes of mostly repeated entries, which leaves much to gain
  // from compression.
  std::string json = R"({"list":[)";
  for (int i = 0; i < 64; ++i) {
    json += R"("entry",)";
  }
  json += R"("end"]})";
  auto request = upsert("big", json);
  request.flags = 0x02000000;
  ASSERT_FALSE(execute(request).ctx.ec());
  ASSERT_FALSE(execute(upsert("small", R"({"a":1})")).ctx.ec());
  append_request append{};
  append.id = key("big");
  // 200 equal bytes would compress well, so a datatype of 0 for them comes from the command being
  // an append and not from the content.
  append.value = bytes_of(std::string(200, ' '));
  ASSERT_FALSE(execute(append).ctx.ec());
  // The control service shows the document as plain text, so the uncompressed tail must have been
  // joined to the uncompressed form of the value.
  EXPECT_EQ(stored("big").at("value"), json + std::string(200, ' '));
  const auto log = control("mutationLog").at("mutations");
  // The log follows the order of the commands: big, small, append. 0x03 is the 0x01 seen for these
  // flags in EachMutationEndToEnd plus the bit for a compressed value; the small value was sent
  // without flags and stays uncompressed.
  EXPECT_EQ(log.at(0).at("datatype"), 0x03);
  EXPECT_EQ(log.at(1).at("datatype"), 0x00);
  EXPECT_EQ(log.at(2).at("datatype"), 0x00);
}

// observe_seqno through the command: the copy's numbers on success, the request's `active` always;
// a reply that is too short is a protocol error.
TEST_F(KvMutationCommands, ObserveSeqnoCommand)
{
  auto write = upsert("o", "v");
  write.partition = 3;
  const auto token = execute(write).token;
  core::impl::observe_seqno_request observe{};
  observe.id = key("o");
  observe.partition = 3;
  // The uuid of the write's token ties the question to the history the mutation belongs to.
  observe.partition_uuid = token.partition_uuid;
  observe.active = true;
  const auto response = execute(observe);
  ASSERT_FALSE(response.ctx.ec()) << response.ctx.ec().message();
  EXPECT_TRUE(response.active);
  EXPECT_EQ(response.partition, 3);
  EXPECT_EQ(response.partition_uuid, token.partition_uuid);
  // The write is the partition's latest mutation, so the copy's current and persisted numbers both
  // equal the token's.
  EXPECT_EQ(response.current_seqno, token.sequence_number);
  EXPECT_EQ(response.last_persisted_seqno, token.sequence_number);
  EXPECT_FALSE(response.old_partition_uuid.has_value());

  // The status is success, so the error can come only from reading the body, whose five bytes are
  // too few for the numbers expected in it.
  control("addKvRule", { { "opcode", 0x91 }, { "status", 0 }, { "value", "short" }, { "times", 1 } });
  const auto malformed = execute(observe);
  EXPECT_EQ(malformed.ctx.ec(), errc::network::protocol_error);
  EXPECT_TRUE(malformed.active);
  EXPECT_EQ(malformed.current_seqno, 0U);

  // idempotent: a lost reply ends unambiguously
  control("addKvRule", { { "opcode", 0x91 }, { "noReply", true }, { "times", 1 } });
  observe.timeout = 200ms;
  // Turned over from the earlier requests, so that the check below sees the flag follow this
  // request even when no reply arrives.
  observe.active = false;
  const auto unanswered = execute(observe);
  EXPECT_EQ(unanswered.ctx.ec(), errc::common::unambiguous_timeout);
  EXPECT_FALSE(unanswered.active);
}
} // namespace
