// Each document read through cluster::execute against the test cluster: the bucket is opened on
// the first request, the key mapped to its node, and the reply turned into the response record.

#include "reads_harness.hxx"

#include "core/bucket.hxx"
#include "core/bucket_execute.hxx"
#include "core/error_codes.hxx"
#include "core/operations/document_exists.hxx"
#include "core/operations/document_get.hxx"
#include "core/operations/document_get_and_lock.hxx"
#include "core/operations/document_get_and_touch.hxx"
#include "core/operations/document_touch.hxx"
#include "core/operations/document_unlock.hxx"
#include "core/protocol/status.hxx"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <set>

using namespace tarnwick;
using namespace tarnwick::test::kv_reads;

namespace {
constexpr std::uint64_t locked_cas = 0xffffffffffffffffULL;

class KvReads : public reads_suite
{};

TEST_F(KvReads, GetOpensTheBucketAndReadsTheDocument)
{
  const auto cas = seed({ { { "key", "doc-1" }, { "value", R"({"a":1})" }, { "flags", 42 } } });
  core::operations::get_request request{};
  request.id = id_of("doc-1");
  const auto response = execute(cluster(), request);
  ASSERT_FALSE(response.ctx.ec()) << response.ctx.ec().message();
  EXPECT_EQ(text_of(response.value), R"({"a":1})");
  EXPECT_EQ(response.cas, cas);
  EXPECT_EQ(response.flags, 42U);
  EXPECT_EQ(response.ctx.id(), "doc-1");
  EXPECT_EQ(response.ctx.bucket(), "default");
  EXPECT_EQ(response.ctx.operation_id().substr(0, 3), "00/");
  ASSERT_TRUE(response.ctx.last_dispatched_to().has_value());

  // the second read finds the bucket open
  request.id = id_of("missing");
  const auto missing = execute(cluster(), request);
  EXPECT_EQ(missing.ctx.ec(), errc::key_value::document_not_found);
  EXPECT_TRUE(missing.value.empty());
  EXPECT_EQ(missing.cas, 0U);
}

// A missing document is an answer for exists, not an error; a deleted one exists no more.
TEST_F(KvReads, ExistsOfPresentMissingAndDeletedDocuments)
{
  seed({ { { "key", "present" }, { "value", R"({"a":1})" }, { "flags", 7 } },
         { { "key", "deleted" }, { "value", "x" }, { "deleted", true } } });
  struct row
  {
    const char* key;
    bool exists;
    bool deleted;
  };
  for (const auto& r :
       { row{ "present", true, false }, row{ "missing", false, false }, row{ "deleted", false, true } }) {
    SCOPED_TRACE(r.key);
    const auto response = execute(cluster(), core::operations::exists_request{ id_of(r.key) });
    EXPECT_FALSE(response.ctx.ec()) << response.ctx.ec().message();
    EXPECT_EQ(response.document_exists, r.exists);
    EXPECT_EQ(response.deleted, r.deleted);
    EXPECT_EQ(response.cas != 0, r.exists || r.deleted);
    EXPECT_EQ(response.flags, std::string{ r.key } == "present" ? 7U : 0U);
    ASSERT_TRUE(response.ctx.status_code().has_value());
  }
}

// The lock of get_and_lock: a plain read sees a CAS that matches nothing, a second lock is retried
// until the deadline, an unlock with another CAS fails at once and one with the lock's CAS frees it.
TEST_F(KvReads, LockThenLockedReadsThenUnlock)
{
  seed({ { { "key", "doc" }, { "value", "v" } } });
  const auto lock_cas = lock("doc");
  ASSERT_NE(lock_cas, 0U);
  EXPECT_TRUE(stored("doc").at("locked").get<bool>());

  const auto read = execute(cluster(), core::operations::get_request{ id_of("doc") });
  EXPECT_FALSE(read.ctx.ec()) << read.ctx.ec().message();
  EXPECT_EQ(read.cas, locked_cas);
  EXPECT_EQ(text_of(read.value), "v");

  core::operations::get_and_lock_request relock{ id_of("doc") };
  relock.timeout = 300ms;
  const auto relocked = execute(cluster(), relock).ctx;
  EXPECT_EQ(relocked.ec(), errc::common::ambiguous_timeout);
  EXPECT_TRUE(relocked.retried_because_of(retry_reason::kv_locked));

  const auto unlocks = opcode_count(0x95);
  core::operations::unlock_request unlock{ id_of("doc") };
  unlock.cas = lock_cas + 1;
  const auto refused = execute(cluster(), unlock).ctx;
  EXPECT_EQ(refused.ec(), errc::common::cas_mismatch);
  EXPECT_EQ(refused.retry_attempts(), 0U);
  EXPECT_EQ(opcode_count(0x95), unlocks + 1) << "a refused unlock is sent once";
  EXPECT_TRUE(stored("doc").at("locked").get<bool>());

  unlock.cas = lock_cas;
  const auto unlocked = execute(cluster(), unlock);
  EXPECT_FALSE(unlocked.ctx.ec()) << unlocked.ctx.ec().message();
  EXPECT_NE(unlocked.cas, 0U);
  EXPECT_FALSE(stored("doc").at("locked").get<bool>());
}

// touch and get_and_touch set the expiry (relative seconds become an absolute time at the server)
// and give the new CAS; get_and_touch also returns the value.
TEST_F(KvReads, TouchAndGetAndTouchSetTheExpiry)
{
  for (const bool with_value : { false, true }) {
    SCOPED_TRACE(with_value ? "get_and_touch" : "touch");
    const auto seeded = seed({ { { "key", "doc" }, { "value", "v" } } });
    ASSERT_EQ(stored("doc").at("expiry").get<std::int64_t>(), 0);
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    std::uint64_t cas = 0;
    if (with_value) {
      core::operations::get_and_touch_request request{ id_of("doc") };
      request.expiry = 3600;
      const auto response = execute(cluster(), request);
      ASSERT_FALSE(response.ctx.ec()) << response.ctx.ec().message();
      EXPECT_EQ(text_of(response.value), "v");
      cas = response.cas;
    } else {
      core::operations::touch_request request{ id_of("doc") };
      request.expiry = 3600;
      const auto response = execute(cluster(), request);
      ASSERT_FALSE(response.ctx.ec()) << response.ctx.ec().message();
      cas = response.cas;
    }
    EXPECT_NE(cas, seeded);
    EXPECT_EQ(std::to_string(cas), stored("doc").at("cas").get<std::string>());
    const auto expiry = stored("doc").at("expiry").get<std::int64_t>();
    EXPECT_GE(expiry, now + 3590);
    EXPECT_LE(expiry, now + 3610);
  }
}

// Failures before a command exists: each answered once, with the code and the document in the
// context, and for exists no "missing document" made out of them.
TEST_F(KvReads, EarlyFailures)
{
  {
    const auto response = execute(cluster(), core::operations::exists_request{ { "", "_default", "_default", "k" } });
    EXPECT_EQ(response.ctx.ec(), errc::common::bucket_not_found);
    EXPECT_EQ(response.ctx.id(), "k");
    EXPECT_FALSE(response.document_exists);
  }
  {
    const auto response =
      execute(cluster(), core::operations::get_request{ { "no-such-bucket", "_default", "_default", "k" } });
    EXPECT_TRUE(response.ctx.ec());
    EXPECT_EQ(response.ctx.bucket(), "no-such-bucket");
    EXPECT_FALSE(cluster().lookup_bucket("no-such-bucket")) << "a bucket that failed to open is not kept";
  }
  // a bucket closed under its holder answers at once, before execute returns
  ASSERT_FALSE(execute(cluster(), core::operations::get_request{ id_of("k") }).ctx.ec() ==
               errc::common::request_canceled);
  const auto bucket = cluster().lookup_bucket("default");
  ASSERT_TRUE(bucket);
  bucket->close();
  std::optional<core::operations::touch_response> refused{};
  bucket->execute(core::operations::touch_request{ id_of("k") },
                  [&refused](core::operations::touch_response&& response) { refused = std::move(response); });
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->ctx.ec(), errc::common::request_canceled);
  EXPECT_EQ(refused->ctx.id(), "k");

  ASSERT_TRUE(runner_->close_and_wait());
  std::optional<core::operations::exists_response> closed{};
  cluster().execute(core::operations::exists_request{ id_of("k") },
                    [&closed](core::operations::exists_response&& response) { closed = std::move(response); });
  ASSERT_TRUE(closed.has_value()) << "a closed cluster answers before execute returns";
  EXPECT_EQ(closed->ctx.ec(), errc::network::cluster_closed);
  EXPECT_FALSE(closed->document_exists);
}

// One GET_COLLECTION_ID per collection and session: later reads of the collection carry the cached
// uid, and a new session asks again.
TEST_F(KvReads, CollectionIdResolvedOncePerCollectionAndSession)
{
  control("setCollections",
          { { "uid", 2 },
            { "scopes",
              { { "_default", { { "_default", 0 } } }, { "ironworks", { { "hovels", 8 }, { "arsenals", 9 } } } } } });
  seed({ { { "key", "h1" }, { "value", "hovel" } } }, "ironworks", "hovels");
  seed({ { { "key", "a1" }, { "value", "arsenal" } } }, "ironworks", "arsenals");
  const auto lookups = opcode_count(0xbb);
  const auto read = [this](const std::string& collection, const std::string& key) {
    const auto response =
      execute(cluster(), core::operations::get_request{ { "default", "ironworks", collection, key } });
    EXPECT_FALSE(response.ctx.ec()) << collection << ": " << response.ctx.ec().message();
  };
  for (int i = 0; i < 3; ++i) {
    read("hovels", "h1");
  }
  EXPECT_EQ(opcode_count(0xbb), lookups + 1);
  read("arsenals", "a1");
  read("arsenals", "a1");
  read("hovels", "h1");
  EXPECT_EQ(opcode_count(0xbb), lookups + 2);

  release();
  read("hovels", "h1");
  read("hovels", "h1");
  EXPECT_EQ(opcode_count(0xbb), lookups + 3) << "the new session has a cache of its own";
}

// A status the client does not know ends the read at once unless the error map asks for a retry;
// the context names the entry either way.
TEST_F(KvReads, UnknownStatusesFollowTheErrorMap)
{
  seed({ { { "key", "doc" }, { "value", "v" } } });
  struct row
  {
    int status;
    const char* entry;
  };
  for (const auto& r : { row{ 0x7e, "UNKNOWN_TO_CLIENT" }, row{ 0x7f, "RETRY_NOW" } }) {
    SCOPED_TRACE(r.entry);
    add_rule(0x00, { { "status", r.status }, { "times", 1 } });
    const auto response = execute(cluster(), core::operations::get_request{ id_of("doc") });
    if (r.status == 0x7f) {
      EXPECT_FALSE(response.ctx.ec()) << response.ctx.ec().message();
      EXPECT_EQ(response.ctx.retry_reasons(), std::set<retry_reason>{ retry_reason::kv_error_map_retry_indicated });
      continue;
    }
    EXPECT_EQ(response.ctx.ec(), errc::network::protocol_error);
    EXPECT_EQ(response.ctx.retry_attempts(), 0U);
    ASSERT_TRUE(response.ctx.error_map_info().has_value());
    EXPECT_EQ(response.ctx.error_map_info()->name, r.entry);
    EXPECT_TRUE(response.value.empty());
  }
}

// A node that did not grant collections takes reads of the default collection without a uid and
// refuses every other collection before anything is sent.
TEST_F(KvReads, CollectionsWithoutTheFeature)
{
  control(
    "setCollections",
    { { "uid", 2 }, { "scopes", { { "_default", { { "_default", 0 } } }, { "ironworks", { { "hovels", 8 } } } } } });
  seed({ { { "key", "doc" }, { "value", "v" } } });
  control("setHello", { { "refuse", { 0x12 } } });
  const auto lookups = opcode_count(0xbb);
  const auto gets = opcode_count(0x00);
  const auto read = execute(cluster(), core::operations::get_request{ id_of("doc") });
  EXPECT_FALSE(read.ctx.ec()) << read.ctx.ec().message();
  EXPECT_EQ(text_of(read.value), "v");
  const auto refused = execute(cluster(), core::operations::get_request{ { "default", "ironworks", "hovels", "doc" } });
  EXPECT_EQ(refused.ctx.ec(), errc::common::unsupported_operation);
  EXPECT_EQ(opcode_count(0x00), gets + 1);
  EXPECT_EQ(opcode_count(0xbb), lookups);
}

// A failed read's context: what was sent, where, its retries, and what the server said about it.
TEST_F(KvReads, FailedReadCarriesTheWholeContext)
{
  ASSERT_FALSE(execute(cluster(), core::operations::get_request{ id_of("warm-up") }).ctx.ec() ==
               errc::common::request_canceled);
  add_rule(0x00, { { "notMyVbucket", true }, { "times", 1 } });
  const auto ctx = execute(cluster(), core::operations::get_request{ id_of("missing") }).ctx;
  EXPECT_EQ(ctx.ec(), errc::key_value::document_not_found);
  ASSERT_TRUE(ctx.status_code().has_value());
  EXPECT_EQ(*ctx.status_code(), core::protocol::key_value_status_code::not_found);
  EXPECT_NE(ctx.opaque(), 0U);
  EXPECT_EQ(ctx.operation_id().substr(0, 3), "00/");
  EXPECT_EQ(ctx.operation_id().size(), 3U + 36U);
  EXPECT_EQ(ctx.retry_attempts(), 1U);
  EXPECT_EQ(ctx.retry_reasons(), std::set<retry_reason>{ retry_reason::kv_not_my_vbucket });
  EXPECT_EQ(ctx.last_dispatched_to(), fmt::format("127.0.0.1:{}", cluster_->port(0, "kv")));
  ASSERT_TRUE(ctx.last_dispatched_from().has_value());
  EXPECT_EQ(ctx.last_dispatched_from()->rfind("127.0.0.1:", 0), 0U);
  EXPECT_EQ(ctx.id(), "missing");
  EXPECT_EQ(ctx.bucket(), "default");
  EXPECT_EQ(ctx.scope(), "_default");
  EXPECT_EQ(ctx.collection(), "_default");
  ASSERT_TRUE(ctx.error_map_info().has_value());
  EXPECT_EQ(ctx.error_map_info()->name, "KEY_ENOENT");
  ASSERT_TRUE(ctx.extended_error_info().has_value());
  EXPECT_EQ(ctx.extended_error_info()->context, "status 0x01");
  EXPECT_FALSE(ctx.extended_error_info()->reference.empty());
}
} // namespace
