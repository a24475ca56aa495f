/*
 * Sends whole-document, counter, durability and observe commands through a session to a three-node
 * test cluster and checks both the reply and what the cluster stored. A test builds a request
 * through mutate or one of its wrappers, exchange_body sends it and returns the error with the
 * decoded reply, and stored or the mutation log shows the outcome through the control port,
 * independently of the session. SetUp resets the cluster first, so sequence numbers and log
 * positions start afresh and tests can name them exactly.
 */
#include "body_exchange.hxx"
#include "session_harness.hxx"

#include "core/document_id.hxx"
#include "core/error_codes.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_append.hxx"
#include "core/protocol/cmd_decrement.hxx"
#include "core/protocol/cmd_get.hxx"
#include "core/protocol/cmd_increment.hxx"
#include "core/protocol/cmd_insert.hxx"
#include "core/protocol/cmd_observe_seqno.hxx"
#include "core/protocol/cmd_prepend.hxx"
#include "core/protocol/cmd_remove.hxx"
#include "core/protocol/cmd_replace.hxx"
#include "core/protocol/cmd_upsert.hxx"
#include "core/protocol/durability_timeout.hxx"
#include "core/protocol/hello_feature.hxx"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

using namespace tarnwick;
using namespace tarnwick::core::protocol;
using namespace std::chrono_literals;
using tarnwick::core::document_id;
using tarnwick::test::cluster_control;
using tarnwick::test::exchanged;
using tarnwick::test::text_of;

namespace {
std::vector<std::byte>
bytes_of(const std::string& text)
{
  const auto* data = reinterpret_cast<const std::byte*>(text.data());
  return { data, data + text.size() };
}

// datatype_of_flags turns these flags into datatype 0x01, and flags of 0 into datatype 0, as the
// first test checks.
constexpr std::uint32_t json_flags = 0x02000000;

// The response body of each mutation request body.
template<typename RequestBody>
struct response_of;
// Pastes the names together: upsert maps upsert_request_body to upsert_response_body. The primary
// template has no definition, so mutate does not compile for a body without an entry, unless its
// response type is given.
#define TW_RESPONSE_OF(name)                                                                                           \
  template<>                                                                                                           \
  struct response_of<name##_request_body>                                                                              \
  {                                                                                                                    \
    using type = name##_response_body;                                                                                 \
  }
TW_RESPONSE_OF(upsert);
TW_RESPONSE_OF(insert);
TW_RESPONSE_OF(replace);
TW_RESPONSE_OF(remove);
TW_RESPONSE_OF(append);
TW_RESPONSE_OF(prepend);
TW_RESPONSE_OF(increment);
TW_RESPONSE_OF(decrement);
#undef TW_RESPONSE_OF

// Three nodes, one replica: partition p is active on node p % 3 and replicated to node (p + 1) % 3.
// The session is on node 0, so partition 0 has its active copy there and its replica on node 1.
class KvDocumentMutations : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { cluster_ = std::make_unique<test::test_cluster>(test::test_cluster_options{ 3 }); }
  static void TearDownTestSuite() { cluster_.reset(); }

  void SetUp() override
  {
    control("reset");
    session_ = test::open_bucket_session(io_.ctx(), *cluster_);
    // Set before the feature checks, so TearDown also stops a session whose checks failed; if
    // opening throws, it stays false and the unopened session is left alone.
    started_ = true;
    // The tests read mutation tokens and send compressed values, which depend on these negotiated
    // features.
    ASSERT_TRUE(session_.supports_feature(hello_feature::mutation_seqno));
    ASSERT_TRUE(session_.supports_feature(hello_feature::snappy));
  }

  void TearDown() override
  {
    if (started_) {
      session_.stop(retry_reason::do_not_retry);
    }
  }

  static nlohmann::json control(const std::string& operation,
                                const nlohmann::json& arguments = nlohmann::json::object())
  {
    return cluster_control(cluster_->control_url(), operation, arguments);
  }

  // Reads the document from the cluster's side, so a check does not rely on the session's own
  // decoding.
  static nlohmann::json stored(const std::string& key) { return control("getDocument", { { "key", key } }); }

  static std::uint64_t partition_uuid(std::uint16_t partition)
  {
    return std::stoull(control("partitionState", { { "partition", partition } }).at("uuid").get<std::string>());
  }

  // The default collection has uid 0; a key of the session always carries its collection uid.
  static document_id in_default(const std::string& key)
  {
    document_id id{ "default", "_default", "_default", key };
    id.collection_uid(0);
    return id;
  }

  // One mutation of `key` in `partition`, after `fill` set the type's own fields.
  template<typename RequestBody, typename ResponseBody = typename response_of<RequestBody>::type>
  exchanged<ResponseBody> mutate(const std::string& key,
                                 const std::function<void(client_request<RequestBody>&)>& fill = {},
                                 std::uint16_t partition = 0,
                                 bool try_to_compress = false)
  {
    // fill runs after the partition and key are set, so a caller needs to give only what differs
    // and can still override either.
    client_request<RequestBody> request;
    request.partition(partition);
    request.body().id(in_default(key));
    if (fill) {
      fill(request);
    }
    return test::exchange_body<ResponseBody>(session_, request, try_to_compress);
  }

  // Derives the datatype from the flags, so the two agree. A cas of 0 asks for no check, and
  // another value must match the stored CAS.
  template<typename RequestBody>
  auto write(const std::string& key, const std::string& value, std::uint64_t cas = 0, std::uint32_t flags = 0)
  {
    return mutate<RequestBody>(key, [&](auto& r) {
      r.body().flags(flags);
      r.body().value(bytes_of(value));
      r.datatype(datatype_of_flags(flags));
      r.cas(cas);
    });
  }

  // With no initial value a missing key is an error; with one the counter is created at it, and
  // expiry applies to that new document.
  template<typename RequestBody>
  auto count(const std::string& key,
             std::uint64_t delta,
             std::optional<std::uint64_t> initial,
             std::uint32_t expiry = 0)
  {
    return mutate<RequestBody>(key, [&](auto& r) {
      r.body().delta(delta);
      r.body().initial_value(initial, expiry);
    });
  }

  // Takes the session as an argument so that a test can ask the node with the replica, not just
  // the one with the active copy. The uuid names the partition history the caller knows.
  exchanged<observe_seqno_response_body> observe(core::io::mcbp_session& session,
                                                 std::uint16_t partition,
                                                 std::uint64_t uuid)
  {
    client_request<observe_seqno_request_body> request;
    request.partition(partition);
    request.body().partition_uuid(uuid);
    return test::exchange_body<observe_seqno_response_body>(session, request);
  }

  static std::unique_ptr<test::test_cluster> cluster_;
  test::io_thread io_{};
  // Declared after io_, so it is destroyed first, while the context it runs on still exists.
  core::io::mcbp_session session_{};
  bool started_{ false };
};
std::unique_ptr<test::test_cluster> KvDocumentMutations::cluster_{};

// Insert, replace and upsert by existence and CAS; each success answers its CAS and token.
TEST_F(KvDocumentMutations, WholeDocumentWritesByExistenceAndCas)
{
  const auto inserted = write<insert_request_body>("k", R"({"a":1})", 0, json_flags);
  ASSERT_FALSE(inserted.ec) << inserted.ec.message();
  EXPECT_EQ(std::to_string(inserted.reply.cas()), stored("k").at("cas").get<std::string>());
  EXPECT_EQ(inserted.reply.body().token().partition_uuid, partition_uuid(0));
  EXPECT_EQ(inserted.reply.body().token().sequence_number, 1U);
  EXPECT_EQ(stored("k").at("datatype"), 0x01);
  EXPECT_EQ(stored("k").at("flags"), json_flags);

  const auto cas = inserted.reply.cas();
  struct refused_case
  {
    const char* name;
    std::error_code ec;
  };
  // The initializers run in order and each write is refused, so the document and cas stay as they
  // were for the next case. A CAS one too high and one too low both fail, since the check is for
  // equality.
  const refused_case cases[] = {
    { "insert of an existing key", write<insert_request_body>("k", "x").ec },
    { "replace with a stale CAS", write<replace_request_body>("k", "x", cas + 1).ec },
    { "upsert with a stale CAS", write<upsert_request_body>("k", "x", cas - 1).ec },
    { "replace of a missing key", write<replace_request_body>("missing", "x").ec },
  };
  const std::error_code expected[] = {
    errc::key_value::document_exists,
    errc::common::cas_mismatch,
    errc::common::cas_mismatch,
    errc::key_value::document_not_found,
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].ec, expected[i]) << cases[i].name;
  }
  // a refused write leaves a failed reply without a token
  const auto refused = write<insert_request_body>("k", "x");
  EXPECT_EQ(refused.reply.body().token().sequence_number, 0U);
  EXPECT_EQ(stored("k").at("cas").get<std::string>(), std::to_string(cas));

  const auto replaced = write<replace_request_body>("k", "raw", cas);
  ASSERT_FALSE(replaced.ec) << replaced.ec.message();
  // Two, since the refused writes in between took no sequence number.
  EXPECT_EQ(replaced.reply.body().token().sequence_number, 2U);
  EXPECT_EQ(stored("k").at("value"), "raw");
  EXPECT_EQ(stored("k").at("datatype"), 0);
  const auto upserted = write<upsert_request_body>("k", "up");
  ASSERT_FALSE(upserted.ec) << upserted.ec.message();
  EXPECT_GT(upserted.reply.cas(), replaced.reply.cas());
  EXPECT_EQ(stored("k").at("value"), "up");
}

// The upsert takes sequence number 1, the two refused removes take none, and the removal itself
// takes 2, since a deletion is a mutation with a token of its own.
TEST_F(KvDocumentMutations, RemoveByCas)
{
  const auto cas = write<upsert_request_body>("r", "v").reply.cas();
  const auto remove = [&](std::uint64_t with) {
    return mutate<remove_request_body>("r", [with](auto& r) { r.cas(with); });
  };
  EXPECT_EQ(remove(cas + 1).ec, errc::common::cas_mismatch);
  EXPECT_EQ(mutate<remove_request_body>("missing").ec, errc::key_value::document_not_found);
  const auto removed = remove(cas);
  ASSERT_FALSE(removed.ec) << removed.ec.message();
  EXPECT_EQ(removed.reply.body().token().sequence_number, 2U);
  client_request<get_request_body> get;
  get.body().id(in_default("r"));
  EXPECT_EQ(test::exchange_body<get_response_body>(session_, get).ec, errc::key_value::document_not_found);
  // A CAS of 0 skips the check, so the missing document itself is the reason for the error.
  EXPECT_EQ(remove(0).ec, errc::key_value::document_not_found);
}

TEST_F(KvDocumentMutations, AppendAndPrepend)
{
  const auto cas = write<upsert_request_body>("p", "mid", 0, 7).reply.cas();
  // body_tag serves just to pass the request type, as a lambda parameter is deduced from its
  // argument; its value is not read.
  const auto add = [&](auto body_tag, const char* bytes, std::uint64_t with = 0) {
    using body = decltype(body_tag);
    return mutate<body>("p", [&](auto& r) {
      r.body().value(bytes_of(bytes));
      r.cas(with);
    });
  };
  EXPECT_EQ(add(append_request_body{}, "x", cas + 1).ec, errc::common::cas_mismatch);
  const auto appended = add(append_request_body{}, ">", cas);
  ASSERT_FALSE(appended.ec) << appended.ec.message();
  // No CAS is sent here, because the append has just replaced the one read at the start.
  ASSERT_FALSE(add(prepend_request_body{}, "<").ec);
  EXPECT_EQ(stored("p").at("value"), "<mid>");
  EXPECT_EQ(stored("p").at("flags"), 7);
  // a missing key is not stored (0x05), which reads as not found for these commands
  EXPECT_EQ(mutate<append_request_body>("none", [](auto& r) { r.body().value(bytes_of("x")); }).ec,
            errc::key_value::document_not_found);
  EXPECT_EQ(mutate<prepend_request_body>("none", [](auto& r) { r.body().value(bytes_of("x")); }).ec,
            errc::key_value::document_not_found);
}

// Counters with and without an initial value, and a document that is not a counter.
TEST_F(KvDocumentMutations, Counters)
{
  const auto increment = [&](std::uint64_t delta, std::optional<std::uint64_t> initial) {
    auto r = count<increment_request_body>("n", delta, initial, 0);
    return std::make_pair(r.ec, r.reply.body().content());
  };
  const auto decrement = [&](std::uint64_t delta, std::optional<std::uint64_t> initial) {
    auto r = count<decrement_request_body>("n", delta, initial, 0);
    return std::make_pair(r.ec, r.reply.body().content());
  };
  // The steps run in initializer order and each builds on the counter left by the one before:
  // created at 10 with the delta of 5 not applied, then 10 + 5 = 15, 15 + 1 = 16 and 16 - 6 = 10.
  // Taking 100 from 10 gives 0 instead of wrapping round.
  const std::pair<const char*, std::pair<std::error_code, std::uint64_t>> steps[] = {
    { "missing, not created", increment(1, std::nullopt) },
    { "missing, not created by a decrement", decrement(1, std::nullopt) },
    { "created at the initial value", increment(5, 10) },
    { "incremented, the initial value ignored", increment(5, 99) },
    { "incremented without an initial value", increment(1, std::nullopt) },
    { "decremented", decrement(6, std::nullopt) },
    { "decrement stops at 0", decrement(100, 3) },
  };
  const std::pair<std::error_code, std::uint64_t> expected[] = {
    { errc::key_value::document_not_found, 0 },
    { errc::key_value::document_not_found, 0 },
    { {}, 10 },
    { {}, 15 },
    { {}, 16 },
    { {}, 10 },
    { {}, 0 },
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(steps[i].second, expected[i]) << steps[i].first;
  }
  EXPECT_EQ(stored("n").at("value"), "0");

  // An initial value of 0 is still an initial value: the key is created, unlike with std::nullopt.
  const auto created = count<increment_request_body>("m", 1, 0, 100);
  ASSERT_FALSE(created.ec) << created.ec.message();
  EXPECT_EQ(created.reply.body().content(), 0U);
  EXPECT_EQ(created.reply.body().token().partition_uuid, partition_uuid(0));
  EXPECT_GT(created.reply.body().token().sequence_number, 0U);
  EXPECT_EQ(std::to_string(created.reply.cas()), stored("m").at("cas").get<std::string>());
  EXPECT_GT(stored("m").at("expiry").get<std::uint64_t>(), 0U);

  write<upsert_request_body>("text", "abc");
  // The key exists, so the initial value does not help and text that is not a number is refused
  // either way.
  EXPECT_EQ(count<increment_request_body>("text", 1, 0).ec, errc::key_value::delta_invalid);
  EXPECT_EQ(count<decrement_request_body>("text", 1, std::nullopt).ec, errc::key_value::delta_invalid);
}

TEST_F(KvDocumentMutations, ExpiryAndPreserveExpiry)
{
  const auto upsert = [&](std::uint32_t expiry, bool preserve) {
    return mutate<upsert_request_body>("e", [&](auto& r) {
      r.body().value(bytes_of("v"));
      r.body().expiry(expiry);
      if (preserve) {
        r.body().preserve_expiry();
      }
    });
  };
  ASSERT_FALSE(upsert(100, false).ec);
  const auto first = stored("e").at("expiry").get<std::uint64_t>();
  EXPECT_GT(first, 0U);
  // An expiry of 0 would clear the stored one, as the last upsert shows; preserve_expiry keeps it.
  ASSERT_FALSE(upsert(0, true).ec);
  EXPECT_EQ(stored("e").at("expiry").get<std::uint64_t>(), first);
  const auto replaced = mutate<replace_request_body>("e", [](auto& r) {
    r.body().value(bytes_of("w"));
    r.body().expiry(5);
    r.body().preserve_expiry();
  });
  ASSERT_FALSE(replaced.ec) << replaced.ec.message();
  EXPECT_EQ(stored("e").at("expiry").get<std::uint64_t>(), first);
  ASSERT_FALSE(upsert(0, false).ec);
  EXPECT_EQ(stored("e").at("expiry").get<std::uint64_t>(), 0U);
  const auto log = control("mutationLog").at("mutations");
  // Entries follow the order of the writes: 0 is the first upsert, 1 the preserving upsert, 2 the
  // replace and 3 the last upsert.
  EXPECT_EQ(log.at(1).at("preserveExpiry"), true);
  EXPECT_EQ(log.at(3).at("preserveExpiry"), false);
}

// A large JSON document travels compressed and is stored as it was written.
TEST_F(KvDocumentMutations, LargeDocumentTravelsCompressed)
{
  std::string json = R"({"items":[)";
  for (int i = 0; i < 100; ++i) {
    json += R"({"name":"item"},)";
  }
  // Each item ends in a comma, so an empty object closes the array validly. The text is 10 + 100 *
  // 16 + 4 = 1614 bytes and repeats itself, so it compresses well.
  json += "{}]}";
  const auto upsert = [&](const char* key, bool compress) {
    return mutate<upsert_request_body>(
      key,
      [&](auto& r) {
        r.body().flags(json_flags);
        r.body().value(bytes_of(json));
        r.datatype(datatype_of_flags(json_flags));
      },
      0,
      compress);
  };
  ASSERT_FALSE(upsert("big", true).ec);
  ASSERT_FALSE(upsert("plain", false).ec);
  EXPECT_EQ(stored("big").at("value"), json);
  EXPECT_EQ(stored("big").at("datatype"), 0x01);
  const auto log = control("mutationLog").at("mutations");
  // 0x03 is JSON (0x01) with the Snappy bit (0x02): the value travelled compressed, while the
  // cluster kept it as plain JSON, 0x01.
  EXPECT_EQ(log.at(0).at("datatype"), 0x03);
  EXPECT_EQ(log.at(1).at("datatype"), 0x01);
}

// The durability entry reaches the server with its level and 0.9 of the command timeout; each
// durability status the server answers maps to its error.
TEST_F(KvDocumentMutations, ServerDurability)
{
  const auto durable_upsert = [&](durability_level level, std::chrono::milliseconds timeout) {
    return mutate<upsert_request_body>("d", [&](auto& r) {
      r.body().value(bytes_of("v"));
      // The two helpers together give 1800 for 2000 ms, which is 0.9 of it. For 1000 ms they give
      // 1350, that is 0.9 of 1500, so a short timeout is raised before the share is taken.
      r.body().durability(level, durability_frame_timeout(durable_command_timeout(timeout)));
    });
  };
  ASSERT_FALSE(durable_upsert(durability_level::majority, 2000ms).ec);
  ASSERT_FALSE(durable_upsert(durability_level::persist_to_majority, 1000ms).ec);
  ASSERT_FALSE(mutate<remove_request_body>("d", [](auto& r) {
                 // 65535 is the largest value of 16 bits and is sent unchanged, without the
                 // helpers.
                 r.body().durability(durability_level::majority_and_persist_active, 65535);
               }).ec);
  const auto log = control("mutationLog").at("mutations");
  EXPECT_EQ(log.at(0).at("durability"), (nlohmann::json{ { "level", 1 }, { "timeoutMs", 1800 } }));
  EXPECT_EQ(log.at(1).at("durability"), (nlohmann::json{ { "level", 3 }, { "timeoutMs", 1350 } }));
  EXPECT_EQ(log.at(2).at("durability"), (nlohmann::json{ { "level", 2 }, { "timeoutMs", 65535 } }));

  struct status_case
  {
    int status;
    std::error_code ec;
  };
  const status_case cases[] = {
    { 0xa0, errc::key_value::durability_level_not_available },      { 0xa1, errc::key_value::durability_impossible },
    { 0xa2, errc::key_value::durable_write_in_progress },           { 0xa3, errc::key_value::durability_ambiguous },
    { 0xa4, errc::key_value::durable_write_re_commit_in_progress },
  };
  for (const auto& c : cases) {
    control("setDurability", { { "status", c.status } });
    const auto r = durable_upsert(durability_level::majority, 2000ms);
    EXPECT_EQ(r.ec, c.ec) << c.status;
    EXPECT_EQ(r.reply.body().token().sequence_number, 0U) << c.status;
    const auto counter = mutate<increment_request_body>("c", [](auto& req) {
      // An initial value is given so that a missing counter cannot be the cause of the error.
      req.body().initial_value(1, 0);
      req.body().durability(durability_level::majority, 1800);
    });
    EXPECT_EQ(counter.ec, c.ec) << c.status;
    // a write without the entry is not refused
    EXPECT_FALSE(write<upsert_request_body>("d", "v").ec) << c.status;
  }
}

// Replies that the counter and observe bodies cannot read are protocol errors, never a value read
// from elsewhere in the frame.
TEST_F(KvDocumentMutations, MalformedRepliesAreProtocolErrors)
{
  // Each rule answers one request with status 0 and a body of the wrong shape, so the error must
  // come from decoding the body and not from the status.
  control("addKvRule", { { "opcode", 0x05 }, { "times", 1 }, { "status", 0 }, { "value", "abc" } });
  EXPECT_EQ(count<increment_request_body>("n", 1, 0).ec, errc::network::protocol_error);
  control("addKvRule", { { "opcode", 0x91 }, { "times", 1 }, { "status", 0 }, { "value", std::string(26, 'x') } });
  EXPECT_EQ(observe(session_, 0, 1).ec, errc::network::protocol_error);
  // the session goes on
  EXPECT_FALSE(count<increment_request_body>("n", 1, 0).ec);
}

// The active copy and the replica answer how far they have got; after a failover the old uuid is
// answered in the long form.
TEST_F(KvDocumentMutations, ObserveSeqnoBothForms)
{
  // Replication without delay but no persistence on copy 1 makes the two seqnos of the replica
  // differ: 2 received, 0 persisted.
  control("setReplication", { { "copy", 1 }, { "replicationLagMs", 0 }, { "persistenceLagMs", "never" } });
  ASSERT_FALSE(write<upsert_request_body>("o", "1").ec);
  const auto token = write<upsert_request_body>("o", "2").reply.body().token();
  ASSERT_EQ(token.sequence_number, 2U);

  // Node 1 holds the replica of partition 0, so the same observe request answers for that copy.
  auto replica = test::open_bucket_session(io_.ctx(), *cluster_, "default", 1);
  const auto active = observe(session_, 0, token.partition_uuid);
  const auto copy = observe(replica, 0, token.partition_uuid);
  for (const auto* r : { &active, &copy }) {
    ASSERT_FALSE(r->ec) << r->ec.message();
    const auto& b = r->reply.body();
    EXPECT_EQ(b.partition(), 0);
    EXPECT_EQ(b.partition_uuid(), token.partition_uuid);
    EXPECT_EQ(b.current_seqno(), 2U);
    // The two optional fields are present in the long form only, so their absence marks the short
    // one.
    EXPECT_FALSE(b.old_partition_uuid().has_value());
    EXPECT_FALSE(b.last_received_seqno().has_value());
  }
  EXPECT_EQ(active.reply.body().last_persisted_seqno(), 2U);
  EXPECT_EQ(copy.reply.body().last_persisted_seqno(), 0U);

  // The failover gives partition 0 the uuid 77 and keeps its sequence numbers running, so the next
  // write is number 3.
  control("failover", { { "partition", 0 }, { "uuid", "77" } });
  ASSERT_FALSE(write<upsert_request_body>("o", "3").ec);
  const auto after = observe(session_, 0, token.partition_uuid);
  ASSERT_FALSE(after.ec) << after.ec.message();
  const auto& b = after.reply.body();
  EXPECT_EQ(b.partition_uuid(), 77U);
  EXPECT_EQ(b.current_seqno(), 3U);
  // Asked about the old uuid, the node names it together with the last seqno of that history, 2;
  // the third write belongs to uuid 77 alone.
  EXPECT_EQ(b.old_partition_uuid(), token.partition_uuid);
  EXPECT_EQ(b.last_received_seqno(), 2U);
  EXPECT_FALSE(observe(session_, 0, 77).reply.body().old_partition_uuid().has_value());

  // node 2 holds no copy of partition 0
  auto elsewhere = test::open_bucket_session(io_.ctx(), *cluster_, "default", 2);
  const auto refused = observe(elsewhere, 0, 77);
  // The session reports the refusal as a cancelled request; the status in the reply still tells
  // the cause.
  EXPECT_EQ(refused.ec, errc::common::request_canceled);
  EXPECT_EQ(refused.reply.status(), key_value_status_code::not_my_vbucket);
  // TearDown stops session_ only, so the extra sessions are stopped here.
  replica.stop(retry_reason::do_not_retry);
  elsewhere.stop(retry_reason::do_not_retry);
}
} // namespace
