// The life of a key-value command, written once and run over three reads that stand for the
// others: get (idempotent), touch (not idempotent) and unlock (a locked answer is final). Each
// case injects its reply at the test cluster and reads the outcome from the response.

#include "reads_harness.hxx"

#include "core/bucket.hxx"
#include "core/error_codes.hxx"
#include "core/io/mcbp_session.hxx"
#include "core/operations/document_get.hxx"
#include "core/operations/document_touch.hxx"
#include "core/operations/document_unlock.hxx"
#include "core/protocol/status.hxx"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::test::kv_reads;

namespace {
struct get_read
{
  using request_type = core::operations::get_request;
  static constexpr int opcode{ 0x00 };
  static constexpr bool idempotent{ true };
  static constexpr bool locked_is_final{ false };

  static request_type prepare(reads_suite& /* suite */, const std::string& key)
  {
    request_type request{};
    request.id = id_of(key);
    return request;
  }
};

struct touch_read
{
  using request_type = core::operations::touch_request;
  static constexpr int opcode{ 0x1c };
  static constexpr bool idempotent{ false };
  static constexpr bool locked_is_final{ false };

  static request_type prepare(reads_suite& /* suite */, const std::string& key)
  {
    request_type request{};
    request.id = id_of(key);
    request.expiry = 3600;
    return request;
  }
};

struct unlock_read
{
  using request_type = core::operations::unlock_request;
  static constexpr int opcode{ 0x95 };
  static constexpr bool idempotent{ false };
  static constexpr bool locked_is_final{ true };

  static request_type prepare(reads_suite& suite, const std::string& key)
  {
    request_type request{};
    request.id = id_of(key);
    request.cas = suite.lock(key);
    return request;
  }
};

template<typename Read>
class KvReadLifecycle : public reads_suite
{
protected:
  using request_type = typename Read::request_type;

  // A seeded document and the request of the read for it; the bucket is open afterwards.
  request_type prepare(std::chrono::milliseconds timeout = 10s)
  {
    seed({ { { "key", "doc" }, { "value", R"({"n":1})" } } });
    auto request = Read::prepare(*this, "doc");
    request.timeout = timeout;
    return request;
  }

  static std::error_code timeout_after_send()
  {
    return Read::idempotent ? errc::common::unambiguous_timeout : errc::common::ambiguous_timeout;
  }
};

using reads = ::testing::Types<get_read, touch_read, unlock_read>;

class read_names
{
public:
  template<typename T>
  static std::string GetName(int /* index */)
  {
    if constexpr (std::is_same_v<T, get_read>) {
      return "get";
    } else if constexpr (std::is_same_v<T, touch_read>) {
      return "touch";
    } else {
      return "unlock";
    }
  }
};
TYPED_TEST_SUITE(KvReadLifecycle, reads, read_names);

// A command that never took an opaque cannot have reached the server, whatever its type; one that
// was written times out by its idempotency.
TYPED_TEST(KvReadLifecycle, DeadlineBeforeAndAfterSend)
{
  auto request = this->prepare(300ms);
  this->add_rule(TypeParam::opcode, { { "noReply", true }, { "times", 1 } });
  {
    const auto ctx = execute(this->cluster(), request).ctx;
    EXPECT_EQ(ctx.ec(), this->timeout_after_send());
    EXPECT_NE(ctx.opaque(), 0U) << "a withdrawn request reports the opaque it was sent with";
    EXPECT_FALSE(ctx.status_code().has_value());
  }
  // the node refuses connections: once the bucket has lost its session the command waits for
  // one, unsent, until its deadline
  this->control("refuseConnections", { { "node", 0 }, { "service", "kv" } });
  const auto bucket = this->cluster().lookup_bucket("default");
  ASSERT_TRUE(bucket);
  ASSERT_TRUE(test::eventually([&] {
    const auto session = bucket->find_session_by_index(0);
    return !session || session->is_stopped() || !session->has_config();
  }));
  const auto ctx = execute(this->cluster(), request).ctx;
  EXPECT_EQ(ctx.ec(), errc::common::unambiguous_timeout);
  EXPECT_EQ(ctx.opaque(), 0U);
  EXPECT_FALSE(ctx.status_code().has_value());
  this->control("refuseConnections", { { "node", 0 }, { "service", "kv" }, { "refuse", false } });
}

// Replies that are retried until the server answers as usual: the retries and their reasons stand
// in the context of the successful response.
TYPED_TEST(KvReadLifecycle, RetriedReplies)
{
  struct row
  {
    const char* name;
    nlohmann::json rule;
    std::size_t attempts;
    retry_reason reason;
  };
  const std::vector<row> table{
    { "not my vbucket", { { "notMyVbucket", true }, { "times", 1 } }, 1, retry_reason::kv_not_my_vbucket },
    { "config only", { { "status", 0x0d }, { "times", 1 } }, 1, retry_reason::service_response_code_indicated },
    { "error map retry-now", { { "status", 0x7f }, { "times", 1 } }, 1, retry_reason::kv_error_map_retry_indicated },
    { "temporary failure", { { "status", 0x86 }, { "times", 2 } }, 2, retry_reason::kv_temporary_failure },
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.name);
    this->control("reset");
    const auto request = this->prepare();
    const auto config_fetches = this->opcode_count(0xb5);
    this->add_rule(TypeParam::opcode, r.rule);
    const auto ctx = execute(this->cluster(), request).ctx;
    EXPECT_FALSE(ctx.ec()) << ctx.ec().message();
    EXPECT_EQ(ctx.retry_attempts(), r.attempts);
    EXPECT_EQ(ctx.retry_reasons(), std::set<retry_reason>{ r.reason });
    if (r.reason == retry_reason::service_response_code_indicated) {
      EXPECT_GT(this->opcode_count(0xb5), config_fetches) << "a config-only node makes the bucket fetch a map";
    }
  }
}

// Locked is retried for reads that do not hold the lock; for unlock it means the CAS is not the
// lock's, which no retry can change.
TYPED_TEST(KvReadLifecycle, LockedReply)
{
  const auto request = this->prepare();
  this->add_rule(TypeParam::opcode, { { "status", 0x09 }, { "times", 1 } });
  const auto ctx = execute(this->cluster(), request).ctx;
  if (TypeParam::locked_is_final) {
    EXPECT_EQ(ctx.ec(), errc::common::cas_mismatch) << "the CAS is not the lock's";
    EXPECT_EQ(ctx.retry_attempts(), 0U);
    ASSERT_TRUE(ctx.status_code().has_value());
    EXPECT_EQ(*ctx.status_code(), core::protocol::key_value_status_code::locked);
  } else {
    EXPECT_FALSE(ctx.ec()) << ctx.ec().message();
    EXPECT_EQ(ctx.retry_attempts(), 1U);
    EXPECT_EQ(ctx.retry_reasons(), std::set<retry_reason>{ retry_reason::kv_locked });
  }
}

// An unknown collection waits for the server to learn it only while the wait and a new lookup fit
// before the deadline.
TYPED_TEST(KvReadLifecycle, UnknownCollection)
{
  struct row
  {
    std::chrono::milliseconds timeout;
    int lookups;
  };
  for (const auto& r : { row{ 700ms, 1 }, row{ 400ms, 0 } }) {
    SCOPED_TRACE(r.timeout.count());
    this->control("reset");
    const auto request = this->prepare(r.timeout);
    const auto lookups = this->opcode_count(0xbb);
    this->add_rule(TypeParam::opcode, { { "status", 0x88 }, { "times", 1 } });
    const auto started = std::chrono::steady_clock::now();
    const auto ctx = execute(this->cluster(), request).ctx;
    EXPECT_EQ(this->opcode_count(0xbb) - lookups, r.lookups);
    EXPECT_EQ(ctx.retry_reasons(), std::set<retry_reason>{ retry_reason::kv_collection_outdated });
    if (r.lookups > 0) {
      EXPECT_FALSE(ctx.ec()) << ctx.ec().message();
      EXPECT_GE(std::chrono::steady_clock::now() - started, core::operations::unknown_collection_wait);
    } else {
      EXPECT_EQ(ctx.ec(), this->timeout_after_send());
    }
  }
}

// A connection closed with the read in flight: only an idempotent read may be sent again, and it
// succeeds on the bucket's new connection.
TYPED_TEST(KvReadLifecycle, ConnectionClosedInFlight)
{
  const auto request = this->prepare();
  this->add_rule(TypeParam::opcode, { { "close", true }, { "times", 1 } });
  const auto ctx = execute(this->cluster(), request).ctx;
  if (TypeParam::idempotent) {
    EXPECT_FALSE(ctx.ec()) << ctx.ec().message();
    EXPECT_GE(ctx.retry_attempts(), 1U);
  } else {
    EXPECT_EQ(ctx.ec(), errc::common::request_canceled);
    EXPECT_EQ(ctx.retry_attempts(), 0U);
  }
}

// The bucket closed while the command waits for its next attempt: it ends at once, with the
// timeout code of a command that was written.
TYPED_TEST(KvReadLifecycle, BucketClosedDuringRetryWait)
{
  const auto request = this->prepare(30s);
  this->add_rule(TypeParam::opcode, { { "status", 0x86 } });
  const auto before = this->opcode_count(TypeParam::opcode);
  auto promise = std::make_shared<std::promise<typename TestFixture::request_type::response_type>>();
  auto future = promise->get_future();
  this->cluster().execute(request, [promise](auto&& response) { promise->set_value(std::move(response)); });
  // from the sixth attempt on the command waits a whole second between attempts
  ASSERT_TRUE(test::eventually([&] { return this->opcode_count(TypeParam::opcode) >= before + 6; }));
  std::this_thread::sleep_for(100ms);
  const auto closing = std::chrono::steady_clock::now();
  this->release();
  ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 5s) << "ended by the close, not by the deadline";
  const auto ctx = future.get().ctx;
  EXPECT_EQ(ctx.ec(), this->timeout_after_send());
  EXPECT_GE(ctx.retry_attempts(), 5U);
  EXPECT_EQ(ctx.retry_reasons(), std::set<retry_reason>{ retry_reason::kv_temporary_failure });
}
} // namespace
