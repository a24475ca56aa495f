// Completions that race: the bucket's close against the commands it holds back, and deadlines
// against replies for requests started from many threads. Every handler runs exactly once.

#include "reads_harness.hxx"

#include "core/bucket.hxx"
#include "core/error_codes.hxx"
#include "core/io/mcbp_session.hxx"
#include "core/operations/document_get.hxx"
#include "core/operations/document_touch.hxx"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::test::kv_reads;

namespace {
// Calls and last error code of each handler.
struct outcomes
{
  explicit outcomes(std::size_t n)
    : calls(n)
    , codes(n)
  {
  }

  template<typename Response>
  auto handler(std::size_t slot)
  {
    return [this, slot](Response&& response) {
      codes[slot] = response.ctx.ec();
      calls[slot].fetch_add(1);
      done.fetch_add(1);
    };
  }

  std::vector<std::atomic<int>> calls;
  std::vector<std::error_code> codes;
  std::atomic<std::size_t> done{ 0 };
};

class KvReadRaces : public reads_suite
{};

// Reads held back while the node's session is gone end at the close, each once, as never sent.
TEST_F(KvReadRaces, CloseEndsEachHeldBackReadOnce)
{
  seed({ { { "key", "doc" }, { "value", "v" } } });
  ASSERT_FALSE(execute(cluster(), core::operations::get_request{ id_of("doc") }).ctx.ec());
  control("refuseConnections", { { "node", 0 }, { "service", "kv" } });
  const auto bucket = cluster().lookup_bucket("default");
  ASSERT_TRUE(bucket);
  ASSERT_TRUE(test::eventually([&] {
    const auto session = bucket->find_session_by_index(0);
    return !session || session->is_stopped() || !session->has_config();
  }));
  constexpr std::size_t count = 40;
  outcomes seen{ count };
  for (std::size_t i = 0; i < count; ++i) {
    if (i % 2 == 0) {
      core::operations::get_request request{ id_of("doc") };
      request.timeout = 30s;
      cluster().execute(request, seen.handler<core::operations::get_response>(i));
    } else {
      core::operations::touch_request request{ id_of("doc") };
      request.timeout = 30s;
      cluster().execute(request, seen.handler<core::operations::touch_response>(i));
    }
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(seen.done.load(), 0U);
  const auto closing = std::chrono::steady_clock::now();
  release();
  ASSERT_TRUE(test::eventually([&] { return seen.done.load() >= count; }));
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 10s) << "ended by the close, not by the deadline";
  // a second answer would come now
  std::this_thread::sleep_for(200ms);
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(seen.calls[i].load(), 1) << i;
    EXPECT_EQ(seen.codes[i], errc::common::unambiguous_timeout) << i;
  }
  control("refuseConnections", { { "node", 0 }, { "service", "kv" }, { "refuse", false } });
}

// Requests from many threads, their deadlines racing their replies.
TEST_F(KvReadRaces, ExactlyOnceUnderDeadlineAndReplyRacesFromManyThreads)
{
  seed({ { { "key", "doc" }, { "value", "v" } } });
  ASSERT_FALSE(execute(cluster(), core::operations::get_request{ id_of("doc") }).ctx.ec());
  add_rule(0x00, { { "delayMs", 2 } });
  add_rule(0x1c, { { "delayMs", 2 } });
  constexpr std::size_t threads = 8;
  constexpr std::size_t per_thread = 60;
  outcomes seen{ threads * per_thread };
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&, t]() {
      for (std::size_t i = 0; i < per_thread; ++i) {
        const std::size_t slot = t * per_thread + i;
        const auto timeout = std::chrono::milliseconds(i % 6);
        if (i % 2 == 0) {
          core::operations::get_request request{ id_of("doc") };
          request.timeout = timeout;
          cluster().execute(request, seen.handler<core::operations::get_response>(slot));
        } else {
          core::operations::touch_request request{ id_of("doc") };
          request.timeout = timeout;
          cluster().execute(request, seen.handler<core::operations::touch_response>(slot));
        }
      }
    });
  }
  for (auto& w : workers) {
    w.join();
  }
  ASSERT_TRUE(test::eventually([&] { return seen.done.load() >= threads * per_thread; }));
  // late replies of timed-out commands must not reach a handler again
  std::this_thread::sleep_for(200ms);
  for (std::size_t i = 0; i < seen.calls.size(); ++i) {
    ASSERT_EQ(seen.calls[i].load(), 1) << "request " << i;
  }
}
} // namespace
