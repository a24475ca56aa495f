/*
 * Exercises single-document reads, locks and touches through a live session and checks the decoded
 * replies, often against what the cluster says it stored. One cluster serves the whole suite;
 * before each test it is reset and a new session is bootstrapped against it. Documents go in over
 * the control channel and are read back over the session. The typed helpers funnel into read,
 * which addresses a request to a document id, and from there into exchange, which sends it and
 * decodes the answer.
 */
#include "body_exchange.hxx"
#include "session_harness.hxx"

#include "core/document_id.hxx"
#include "core/error_codes.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_get.hxx"
#include "core/protocol/cmd_get_and_lock.hxx"
#include "core/protocol/cmd_get_and_touch.hxx"
#include "core/protocol/cmd_get_collection_id.hxx"
#include "core/protocol/cmd_get_meta.hxx"
#include "core/protocol/cmd_touch.hxx"
#include "core/protocol/cmd_unlock.hxx"
#include "core/protocol/datatype.hxx"
#include "core/protocol/hello_feature.hxx"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

using namespace tarnwick;
using namespace tarnwick::core::protocol;
using tarnwick::core::document_id;
using tarnwick::test::cluster_control;
using tarnwick::test::exchanged;
using tarnwick::test::text_of;

namespace {
// A plain get of a locked document reports this all-ones CAS; the CAS that unlocks it comes from
// the get_and_lock reply.
constexpr std::uint64_t locked_cas = 0xffffffffffffffffULL;

class KvDocumentReads : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { cluster_ = std::make_unique<test::test_cluster>(test::test_cluster_options{ 1 }); }
  static void TearDownTestSuite() { cluster_.reset(); }

  void SetUp() override
  {
    cluster_control(cluster_->control_url(), "reset");
    session_ =
      core::io::mcbp_session("client",
                             "",
                             io_.ctx(),
                             test::make_origin("127.0.0.1", cluster_->port(0, "kv"), test::credentials_of(*cluster_)),
                             nullptr,
                             std::string{ "default" });
    // Set before the bootstrap is checked: a failed assertion below leaves SetUp early, yet
    // TearDown still runs and has to stop the session created above.
    started_ = true;
    const auto outcome = test::bootstrap_and_wait(session_);
    ASSERT_FALSE(outcome.ec) << outcome.ec.message();
    // The reads below put a collection uid on their keys, which needs the collections feature, so
    // a session without it fails here.
    ASSERT_TRUE(session_.supports_feature(hello_feature::collections));
  }

  void TearDown() override
  {
    if (started_) {
      session_.stop(retry_reason::do_not_retry);
    }
  }

  // Seeds documents into one collection; returns the CAS of the first.
  static std::uint64_t seed(const nlohmann::json& documents,
                            const std::string& scope = "_default",
                            const std::string& collection = "_default")
  {
    const auto seeded =
      cluster_control(cluster_->control_url(),
                      "setDocuments",
                      { { "scope", scope }, { "collection", collection }, { "documents", documents } });
    // The CAS comes as a decimal string in the JSON. If the answer lists no document, at(0) throws
    // and the test fails.
    return std::stoull(seeded.at("documents").at(0).at("cas").get<std::string>());
  }

  // Asks the cluster over the control channel, so its answer does not depend on the session's own
  // decoding.
  static nlohmann::json stored(const std::string& key)
  {
    return cluster_control(cluster_->control_url(), "getDocument", { { "key", key } });
  }

  // Writes the frame on the session and decodes the reply with `ResponseBody`.
  template<typename ResponseBody, typename RequestBody>
  exchanged<ResponseBody> exchange(client_request<RequestBody>& request)
  {
    return test::exchange_body<ResponseBody>(session_, request);
  }

  // The same for a body addressed to `id`, after `fill` set its type-specific fields.
  template<typename ResponseBody, typename RequestBody>
  exchanged<ResponseBody> read(const document_id& id,
                               const std::function<void(client_request<RequestBody>&)>& fill = {})
  {
    client_request<RequestBody> request;
    request.body().id(id);
    // get and get_meta pass no fill, and calling an empty std::function would throw.
    if (fill) {
      fill(request);
    }
    return exchange<ResponseBody>(request);
  }

  exchanged<get_response_body> get(const document_id& id) { return read<get_response_body, get_request_body>(id); }

  exchanged<get_meta_response_body> get_meta(const document_id& id)
  {
    return read<get_meta_response_body, get_meta_request_body>(id);
  }

  exchanged<get_and_lock_response_body> get_and_lock(const document_id& id, std::uint32_t seconds)
  {
    return read<get_and_lock_response_body, get_and_lock_request_body>(
      id, [seconds](auto& r) { r.body().lock_time(seconds); });
  }

  exchanged<touch_response_body> touch(const document_id& id, std::uint32_t expiry)
  {
    return read<touch_response_body, touch_request_body>(id, [expiry](auto& r) { r.body().expiry(expiry); });
  }

  exchanged<get_and_touch_response_body> get_and_touch(const document_id& id, std::uint32_t expiry)
  {
    return read<get_and_touch_response_body, get_and_touch_request_body>(
      id, [expiry](auto& r) { r.body().expiry(expiry); });
  }

  exchanged<unlock_response_body> unlock(const document_id& id, std::uint64_t cas)
  {
    // The CAS is set on the request itself, while the lock time and the expiry are set on its
    // body.
    return read<unlock_response_body, unlock_request_body>(id, [cas](auto& r) { r.cas(cas); });
  }

  // The default collection has uid 0; a key of the session always carries its collection uid.
  static document_id in_default(const std::string& key)
  {
    document_id id{ "default", "_default", "_default", key };
    id.collection_uid(0);
    return id;
  }

  static std::unique_ptr<test::test_cluster> cluster_;
  // Declared before session_, so it is destroyed after the session that was built on its context.
  test::io_thread io_{};
  core::io::mcbp_session session_{};
  bool started_{ false };
};
std::unique_ptr<test::test_cluster> KvDocumentReads::cluster_{};

TEST_F(KvDocumentReads, GetReadsValueFlagsCasAndDatatype)
{
  const auto cas = seed({ { { "key", "a" }, { "value", { { "n", 1 } } }, { "flags", 42 } } });
  const auto r = get(in_default("a"));
  ASSERT_FALSE(r.ec) << r.ec.message();
  EXPECT_EQ(text_of(r.reply.body().value()), R"({"n":1})");
  EXPECT_EQ(r.reply.body().flags(), 42U);
  EXPECT_EQ(r.reply.cas(), cas);
  EXPECT_TRUE(has_json_datatype(r.reply.datatype()));
}

// A value stored compressed comes back snappy-compressed and reaches the body inflated.
TEST_F(KvDocumentReads, CompressedValueArrivesInflated)
{
  ASSERT_TRUE(session_.supports_feature(hello_feature::snappy));
  std::string text;
  // The entries doc-0; to doc-999; make 7890 characters (5000 fixed ones and 2890 digits),
  // repetitive enough to compress well.
  for (int i = 0; i < 1000; ++i) {
    text += "doc-" + std::to_string(i) + ";";
  }
  seed({ { { "key", "z" }, { "value", text }, { "snappy", true }, { "flags", 9 } } });
  const auto r = get(in_default("z"));
  ASSERT_FALSE(r.ec) << r.ec.message();
  EXPECT_EQ(text_of(r.reply.body().value()), text);
  EXPECT_EQ(r.reply.body().flags(), 9U);
  // the header still tells that the value travelled compressed
  EXPECT_TRUE(has_snappy_datatype(r.reply.datatype()));
}

// A named collection: its uid resolved over GET_COLLECTION_ID, counted once on this connection.
TEST_F(KvDocumentReads, CollectionIdResolvesAndPrefixesTheKey)
{
  // The same key holds a different value in each collection, so a get that lost or mixed up the
  // collection uid would return the wrong text.
  seed({ { { "key", "k" }, { "value", "hovel" } } }, "ironworks", "hovels");
  seed({ { { "key", "k" }, { "value", "default" } } });
  client_request<get_collection_id_request_body> resolve;
  resolve.body().collection_path("ironworks.hovels");
  const auto resolved = exchange<get_collection_id_response_body>(resolve);
  ASSERT_FALSE(resolved.ec) << resolved.ec.message();
  EXPECT_EQ(resolved.reply.body().collection_uid(), 8U);
  EXPECT_EQ(resolved.reply.body().manifest_uid(), 2U);

  document_id id{ "default", "ironworks", "hovels", "k" };
  id.collection_uid(resolved.reply.body().collection_uid());
  EXPECT_EQ(text_of(get(id).reply.body().value()), "hovel");
  EXPECT_EQ(text_of(get(in_default("k")).reply.body().value()), "default");

  const auto connections = cluster_control(cluster_->control_url(), "stats").at("connections");
  // Staying at -1 means that no open kv connection was found, while a connection without lookups
  // gives 0. The count is taken before the failing lookups further down, which use the same opcode
  // and would raise it.
  int lookups = -1;
  for (const auto& c : connections) {
    if (c.value("open", false) && c.value("service", "") == "kv") {
      lookups = c.at("opcodes").value("0xbb", 0);
    }
  }
  EXPECT_EQ(lookups, 1);

  struct unknown_case
  {
    const char* path;
    std::error_code expected;
  };
  // The second path names a collection that does exist under ironworks, but its scope is unknown,
  // and the scope error is the one expected.
  const unknown_case cases[] = {
    { "ironworks.ghosts", errc::common::collection_not_found },
    { "nowhere.hovels", errc::common::scope_not_found },
  };
  for (const auto& c : cases) {
    client_request<get_collection_id_request_body> unknown;
    unknown.body().collection_path(c.path);
    EXPECT_EQ(exchange<get_collection_id_response_body>(unknown).ec, c.expected) << c.path;
  }
  document_id stale{ "default", "ironworks", "gone", "k" };
  // No lookup happens here: the made-up uid goes out with the key, and the get itself has to
  // report the missing collection.
  stale.collection_uid(0x77);
  EXPECT_EQ(get(stale).ec, errc::common::collection_not_found);
}

// Existence over get_meta: a live document, a tombstone and a missing key.
TEST_F(KvDocumentReads, GetMetaTellsLiveDeletedAndMissing)
{
  seed({ { { "key", "live" }, { "value", { { "a", 1 } } }, { "flags", 7 } },
         { { "key", "gone" }, { "value", "x" }, { "flags", 3 }, { "deleted", true } } });
  struct meta_case
  {
    const char* key;
    std::error_code ec;
    std::uint32_t deleted;
    std::uint32_t flags;
    std::uint8_t datatype;
  };
  // The tombstone is answered without an error and keeps its flags of 3; deleted being 1 is what
  // sets it apart from a live document. The missing key fails, and its body must stay at zeros.
  const meta_case cases[] = {
    { "live", {}, 0, 7, 0x01 },
    { "gone", {}, 1, 3, 0x00 },
    { "missing", errc::key_value::document_not_found, 0, 0, 0 },
  };
  for (const auto& c : cases) {
    const auto r = get_meta(in_default(c.key));
    EXPECT_EQ(r.ec, c.ec) << c.key;
    EXPECT_EQ(r.reply.body().deleted(), c.deleted) << c.key;
    EXPECT_EQ(r.reply.body().flags(), c.flags) << c.key;
    EXPECT_EQ(r.reply.body().datatype(), c.datatype) << c.key;
    if (!c.ec) {
      EXPECT_EQ(std::to_string(r.reply.cas()), stored(c.key).at("cas").get<std::string>()) << c.key;
    }
  }
}

// Every read of a missing key fails with document_not_found and leaves its body empty.
TEST_F(KvDocumentReads, MissingDocumentIsNotFoundForEveryRead)
{
  const auto id = in_default("missing");
  // The requests run one after another while this list is evaluated, in the order written.
  const std::pair<const char*, std::error_code> outcomes[] = {
    { "get", get(id).ec },
    { "get_and_lock", get_and_lock(id, 5).ec },
    { "get_and_touch", get_and_touch(id, 5).ec },
    { "touch", touch(id, 5).ec },
    { "unlock", unlock(id, 1).ec },
  };
  for (const auto& [name, ec] : outcomes) {
    EXPECT_EQ(ec, errc::key_value::document_not_found) << name;
  }
  const auto r = get(id);
  ASSERT_TRUE(r.reply.error_info().has_value());
  EXPECT_FALSE(r.reply.error_info()->reference.empty());
  EXPECT_TRUE(r.reply.body().value().empty());
}

// get_and_lock, then what a locked document answers, then unlock with a wrong and the right CAS.
TEST_F(KvDocumentReads, LockedDocumentAnswersAsAServerDoes)
{
  const auto seeded_cas = seed({ { { "key", "l" }, { "value", "v" }, { "flags", 5 } } });
  const auto id = in_default("l");
  // The ten-second lock has to outlast the checks up to the unlock; if it expired earlier, the
  // document_locked expectations would fail.
  const auto locked = get_and_lock(id, 10);
  ASSERT_FALSE(locked.ec) << locked.ec.message();
  EXPECT_EQ(text_of(locked.reply.body().value()), "v");
  EXPECT_EQ(locked.reply.body().flags(), 5U);
  const auto lock_cas = locked.reply.cas();
  EXPECT_NE(lock_cas, seeded_cas);

  // A lock does not stop a plain get: the value still comes back, and just the CAS is masked.
  const auto read_while_locked = get(id);
  ASSERT_FALSE(read_while_locked.ec);
  EXPECT_EQ(read_while_locked.reply.cas(), locked_cas);
  EXPECT_EQ(text_of(read_while_locked.reply.body().value()), "v");

  EXPECT_EQ(get_and_lock(id, 10).ec, errc::key_value::document_locked);
  EXPECT_EQ(touch(id, 60).ec, errc::key_value::document_locked);
  // a refused unlock is a CAS mismatch, the lock stays
  EXPECT_EQ(unlock(id, lock_cas + 1).ec, errc::common::cas_mismatch);
  EXPECT_TRUE(stored("l").at("locked").get<bool>());

  const auto unlocked = unlock(id, lock_cas);
  ASSERT_FALSE(unlocked.ec) << unlocked.ec.message();
  EXPECT_FALSE(stored("l").at("locked").get<bool>());
  // Unlocking keeps the CAS that the lock handed out. The second unlock therefore sends a matching
  // CAS and fails because the lock is gone, with document_not_locked and not cas_mismatch.
  EXPECT_EQ(get(id).reply.cas(), lock_cas);
  EXPECT_EQ(unlock(id, lock_cas).ec, errc::key_value::document_not_locked);
}

// touch and get_and_touch move the expiry (relative seconds or a Unix time; 0 clears it) and the CAS.
TEST_F(KvDocumentReads, TouchAndGetAndTouchChangeTheExpiry)
{
  auto cas = seed({ { { "key", "t" }, { "value", "v" } } });
  const auto id = in_default("t");
  const auto now = static_cast<std::uint32_t>(
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  // The protocol takes an expiry above thirty days (2592000 seconds) as a Unix time. Forty days
  // from now is therefore an absolute moment, while the 100 below counts from the moment of the
  // touch.
  const std::uint32_t absolute = now + 40 * 24 * 3600;
  struct touch_case
  {
    const char* name;
    bool with_value;
    std::uint32_t expiry;
    std::uint32_t min_stored;
    std::uint32_t max_stored;
  };
  // The relative row comes first because its bounds count from now, taken once above, with three
  // seconds of slack: if now is 1000, the stored expiry must lie in 1100 to 1103. Absolute times
  // must be stored exactly, so both bounds are equal. The second absolute time is one higher, so a
  // touch that changed nothing would be noticed.
  const touch_case cases[] = {
    { "touch relative", false, 100, now + 100, now + 103 },
    { "get_and_touch absolute", true, absolute, absolute, absolute },
    { "touch absolute", false, absolute + 1, absolute + 1, absolute + 1 },
    { "get_and_touch clears", true, 0, 0, 0 },
  };
  for (const auto& c : cases) {
    std::error_code ec{};
    std::uint64_t new_cas = 0;
    if (c.with_value) {
      const auto r = get_and_touch(id, c.expiry);
      ec = r.ec;
      new_cas = r.reply.cas();
      EXPECT_EQ(text_of(r.reply.body().value()), "v") << c.name;
    } else {
      const auto r = touch(id, c.expiry);
      ec = r.ec;
      new_cas = r.reply.cas();
    }
    ASSERT_FALSE(ec) << c.name << ": " << ec.message();
    // The CAS is carried from row to row, so each step must raise it above the previous one,
    // starting from the seeded CAS.
    EXPECT_GT(new_cas, cas) << c.name;
    cas = new_cas;
    const auto expiry = stored("t").at("expiry").get<std::uint32_t>();
    EXPECT_GE(expiry, c.min_stored) << c.name;
    EXPECT_LE(expiry, c.max_stored) << c.name;
    EXPECT_EQ(get_meta(id).reply.body().expiry(), expiry) << c.name;
  }
}
} // namespace
