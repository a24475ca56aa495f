/*
 * Exercises the request queue together with the requests that pass through it: a request is
 * pushed, then popped by a consumer, removed, cancelled or drained, and its callback reports the
 * outcome. Most tests build requests with make_request, whose callback writes into a shared
 * callback_record, so a test acts on a request and then reads the record. The earlier cases pin
 * down refusals, order, cancellation, retry state and timers one at a time; the last one runs
 * producers, consumers and cancellers against the same requests. A queue gives up its items for
 * draining only once it is closed, so tests close it first.
 */
#include "core/error_codes.hxx"
#include "core/mcbp/operation_map.hxx"
#include "core/mcbp/operation_queue.hxx"
#include "core/mcbp/queue_request.hxx"
#include "core/mcbp/queue_response.hxx"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {
using namespace tarnwick::core;
using mcbp::operation_queue;
using mcbp::queue_request;
using mcbp::queue_response;
using protocol::client_opcode;
using protocol::magic;
namespace errc = tarnwick::errc;

// Counts the callback's calls and keeps the last one's arguments.
struct callback_record
{
  // Raised last in the callback, after the error and response are stored.
  std::atomic<int> calls{ 0 };
  // Held while the callback stores its arguments. Tests read the fields without it because they
  // complete those requests on their own thread.
  std::mutex mutex{};
  std::error_code last_error{};
  std::shared_ptr<queue_response> last_response{};
};

// The callback holds the record by shared pointer, so the record lives at least as long as the
// callback does, even if the test keeps no pointer of its own.
std::shared_ptr<queue_request>
make_request(const std::shared_ptr<callback_record>& record, client_opcode opcode = client_opcode::get)
{
  return std::make_shared<queue_request>(
    magic::client_request,
    opcode,
    [record](std::shared_ptr<queue_response> response, std::shared_ptr<queue_request> request, std::error_code ec) {
      // The request is handed back on every outcome, including errors and cancellations where the
      // response is null.
      EXPECT_NE(request, nullptr);
      const std::scoped_lock lock(record->mutex);
      record->last_error = ec;
      record->last_response = std::move(response);
      ++record->calls;
    });
}

// For tests that ignore the outcome: only the callback owns the record.
std::shared_ptr<queue_request>
make_request()
{
  return make_request(std::make_shared<callback_record>());
}

TEST(OperationQueue, PushErrors)
{
  auto queue = std::make_shared<operation_queue>();
  auto other = std::make_shared<operation_queue>();
  auto a = make_request();
  auto b = make_request();
  // With a limit of 2, these pushes find 0 and 1 items and pass; the third finds 2 and is refused.
  EXPECT_FALSE(queue->push(a, 2));
  EXPECT_FALSE(queue->push(b, 2));
  EXPECT_EQ(queue->push(make_request(), 2), errc::network::operation_queue_full);
  EXPECT_FALSE(queue->push(make_request(), 0)) << "0 means no limit";
  // A request belongs to at most one queue, so both a foreign queue and the one already holding it
  // refuse it.
  EXPECT_EQ(other->push(a), errc::network::request_already_queued);
  EXPECT_EQ(queue->push(a), errc::network::request_already_queued);

  auto done = make_request();
  // Completing without an error also bars the request from queues: the push below reports
  // request_cancelled although nobody cancelled it.
  done->try_callback({}, {});
  EXPECT_EQ(other->push(done), errc::network::request_cancelled);
  // left unqueued: once the queue that refused it is closed it goes nowhere
  EXPECT_EQ(other->describe(), "num_items: 0, is_open: true");

  other->close();
  EXPECT_EQ(other->push(make_request()), errc::network::operation_queue_closed);
  // The three are a, b and the push without a limit; refused pushes added nothing.
  EXPECT_EQ(queue->describe(), "num_items: 3, is_open: true");
}

// A waiting pop ends in three ways: a request arrives, the consumer closes or the queue closes,
// the last two giving null. Nothing here waits until pop has really blocked, so the result must be
// the same when the event comes first.
TEST(OperationQueue, PopBlocksUntilPushCloseOrConsumerEnd)
{
  auto queue = std::make_shared<operation_queue>();
  {
    auto consumer = queue->consumer();
    // The async policy matters: a deferred call would run pop only inside get(), after the push,
    // and so never wait.
    auto popped = std::async(std::launch::async, [consumer] { return consumer->pop(); });
    auto request = make_request();
    ASSERT_FALSE(queue->push(request));
    EXPECT_EQ(popped.get(), request);
    // a popped request belongs to no queue and can be queued again
    EXPECT_FALSE(queue->remove(request));
    EXPECT_FALSE(queue->push(request));
    EXPECT_EQ(consumer->pop(), request);
  }
  {
    auto consumer = queue->consumer();
    auto popped = std::async(std::launch::async, [consumer] { return consumer->pop(); });
    consumer->close();
    EXPECT_EQ(popped.get(), nullptr);
    // the closed consumer gets nothing even from a filled queue
    ASSERT_FALSE(queue->push(make_request()));
    EXPECT_EQ(consumer->pop(), nullptr);
  }
  {
    // Closing one consumer leaves the queue open, so a new consumer can still take what is in it.
    auto consumer = queue->consumer();
    EXPECT_EQ(consumer->queue(), queue);
    // the request pushed above is still there
    EXPECT_NE(consumer->pop(), nullptr);
    auto popped = std::async(std::launch::async, [consumer] { return consumer->pop(); });
    queue->close();
    EXPECT_EQ(popped.get(), nullptr);
    // On a closed, empty queue pop returns null at once; if it waited, the test would hang here.
    EXPECT_EQ(consumer->pop(), nullptr);
  }
}

TEST(OperationQueue, PopIsFifo)
{
  auto queue = std::make_shared<operation_queue>();
  auto consumer = queue->consumer();
  std::vector<std::shared_ptr<queue_request>> requests;
  for (int i = 0; i < 5; ++i) {
    requests.push_back(make_request());
    ASSERT_FALSE(queue->push(requests.back()));
  }
  for (const auto& request : requests) {
    // Compares pointers, so it is the identity of each request that proves the order.
    EXPECT_EQ(consumer->pop(), request);
  }
}

// Removal succeeds only on the queue that holds the request, and only once per push.
TEST(OperationQueue, Remove)
{
  auto queue = std::make_shared<operation_queue>();
  auto other = std::make_shared<operation_queue>();
  auto a = make_request();
  auto b = make_request();
  ASSERT_FALSE(queue->push(a));
  ASSERT_FALSE(other->push(b));
  EXPECT_FALSE(queue->remove(b));
  EXPECT_TRUE(queue->remove(a));
  EXPECT_FALSE(queue->remove(a));
  EXPECT_EQ(queue->describe(), "num_items: 0, is_open: true");
  EXPECT_FALSE(other->push(a)) << "a removed request can be queued elsewhere";
}

TEST(OperationQueue, Drain)
{
  auto queue = std::make_shared<operation_queue>();
  std::vector<std::shared_ptr<queue_request>> requests;
  for (int i = 0; i < 3; ++i) {
    requests.push_back(make_request());
    ASSERT_FALSE(queue->push(requests.back()));
  }
  EXPECT_TRUE(queue->items_to_drain().empty()) << "an open queue is not drained";
  EXPECT_EQ(queue->describe(), "num_items: 3, is_open: true");

  queue->close();
  EXPECT_EQ(queue->describe(), "num_items: 3, is_open: false");
  std::vector<std::shared_ptr<queue_request>> drained;
  // Closing kept all three items; draining hands them out in push order and empties the queue.
  queue->drain_each([&drained](std::shared_ptr<queue_request> request) { drained.push_back(std::move(request)); });
  EXPECT_EQ(drained, requests);
  EXPECT_EQ(queue->describe(), "num_items: 0, is_open: false");

  auto next = std::make_shared<operation_queue>();
  for (const auto& request : drained) {
    // If draining left a request marked as queued, this push would fail with
    // request_already_queued.
    EXPECT_FALSE(next->push(request));
  }
}

TEST(QueueRequest, CompletesOnce)
{
  auto record = std::make_shared<callback_record>();
  auto request = make_request(record);
  auto response = std::make_shared<queue_response>();
  request->try_callback(response, {});
  EXPECT_EQ(record->calls, 1);
  EXPECT_EQ(record->last_response, response);
  EXPECT_TRUE(request->completed());
  // A late error, a cancel with a reason and a cancel without one all come after completion, so
  // none reaches the callback and the record keeps its empty error.
  request->try_callback({}, errc::common::temporary_failure);
  request->cancel(errc::common::unambiguous_timeout);
  request->cancel();
  EXPECT_EQ(record->calls, 1);
  EXPECT_FALSE(record->last_error);
}

TEST(QueueRequest, CancelTakesItOutOfItsQueueAndMap)
{
  // Notes what it is asked to remove, so the test can see that cancelling reached the map.
  struct recording_map : operation_map
  {
    std::vector<std::shared_ptr<queue_request>> removed{};
    void remove_request(const std::shared_ptr<queue_request>& request) override { removed.push_back(request); }
  };
  auto queue = std::make_shared<operation_queue>();
  auto record = std::make_shared<callback_record>();
  auto request = make_request(record);
  auto map = std::make_shared<recording_map>();
  // The request is now tied to a map as well as a queue, and a single cancel has to release it
  // from both.
  request->awaiting_map(map);
  ASSERT_FALSE(queue->push(request));
  request->cancel(errc::common::ambiguous_timeout);
  EXPECT_EQ(record->calls, 1);
  EXPECT_EQ(record->last_error, errc::common::ambiguous_timeout);
  EXPECT_EQ(record->last_response, nullptr);
  EXPECT_EQ(queue->describe(), "num_items: 0, is_open: true");
  ASSERT_EQ(map->removed.size(), 1U);
  EXPECT_EQ(map->removed[0], request);
  // False because the cancel above has already finished the request.
  EXPECT_FALSE(request->mark_cancelled());

  auto plain = make_request(record);
  // Cancelling through the base interface gives no reason, and request_canceled is reported
  // instead.
  static_cast<pending_operation&>(*plain).cancel();
  EXPECT_EQ(record->last_error, errc::common::request_canceled);
}

// With multi_response set, a successful response leaves the request open for more, while an error
// or a cancel ends it for good.
TEST(QueueRequest, MultiResponse)
{
  auto record = std::make_shared<callback_record>();
  auto request = make_request(record);
  request->multi_response = true;
  request->try_callback(std::make_shared<queue_response>(), {});
  request->try_callback(std::make_shared<queue_response>(), {});
  EXPECT_EQ(record->calls, 2);
  EXPECT_FALSE(request->completed());
  request->try_callback({}, errc::common::request_canceled);
  EXPECT_EQ(record->calls, 3);
  EXPECT_TRUE(request->completed());
  request->try_callback(std::make_shared<queue_response>(), {});
  request->cancel();
  EXPECT_EQ(record->calls, 3);

  // Shares the record, so counting goes on from 3: the cancel makes it 4 and the response after it
  // adds nothing.
  auto cancelled = make_request(record);
  cancelled->multi_response = true;
  cancelled->cancel();
  cancelled->try_callback(std::make_shared<queue_response>(), {});
  EXPECT_EQ(record->calls, 4);
}

TEST(QueueRequest, RetryStateAndIdentity)
{
  auto request = make_request(std::make_shared<callback_record>(), client_opcode::get_collection_uid);
  // The largest 32-bit value; treated as signed, it would print as -1.
  request->packet.opaque = 4294967295U;
  EXPECT_EQ(request->identifier(), "4294967295");
  EXPECT_TRUE(request->idempotent());
  EXPECT_EQ(request->retry_attempts(), 0U);
  // Attempts count repeats but reasons form a set: three calls give 3 attempts and 2 reasons.
  request->record_retry_attempt(tarnwick::retry_reason::kv_locked);
  request->record_retry_attempt(tarnwick::retry_reason::kv_locked);
  request->record_retry_attempt(tarnwick::retry_reason::kv_not_my_vbucket);
  EXPECT_EQ(request->retry_attempts(), 3U);
  EXPECT_EQ(
    request->retry_reasons(),
    (std::set<tarnwick::retry_reason>{ tarnwick::retry_reason::kv_not_my_vbucket, tarnwick::retry_reason::kv_locked }));
  EXPECT_EQ(request->retry_strategy(), nullptr);
  EXPECT_TRUE(request->client_context_id().empty());

  std::size_t idempotent = 0;
  // Tries each value from 0 to 255, so adding or losing an idempotent opcode changes the total
  // below.
  for (int op = 0; op < 256; ++op) {
    auto r = make_request(std::make_shared<callback_record>(), static_cast<client_opcode>(op));
    idempotent += r->idempotent() ? 1 : 0;
  }
  EXPECT_EQ(idempotent, 12U);
  EXPECT_FALSE(make_request(std::make_shared<callback_record>(), client_opcode::upsert)->idempotent());
}

TEST(QueueRequest, TimersAreCancelledOnCompletion)
{
  asio::io_context io;
  // An hour is long enough that neither timer can expire by itself during the test.
  auto timeout = std::make_shared<asio::steady_timer>(io, std::chrono::hours(1));
  auto backoff = std::make_shared<asio::steady_timer>(io, std::chrono::hours(1));
  std::vector<std::error_code> outcomes;
  timeout->async_wait([&outcomes](std::error_code ec) { outcomes.push_back(ec); });
  backoff->async_wait([&outcomes](std::error_code ec) { outcomes.push_back(ec); });
  auto request = make_request();
  request->set_deadline_timer(timeout);
  request->set_retry_backoff(backoff);
  request->try_callback({}, {});
  // Cancelled waits deliver their handlers only here. A timer left running would keep run() from
  // returning for the full hour.
  io.run();
  ASSERT_EQ(outcomes.size(), 2U);
  EXPECT_EQ(outcomes[0], asio::error::operation_aborted);
  EXPECT_EQ(outcomes[1], asio::error::operation_aborted);
}

// Producers push while consumers pop and cancellers cancel the same requests: every request is
// completed exactly once and is never handed to two consumers.
TEST(OperationQueue, ThreadedStress)
{
  constexpr int producers = 4;
  constexpr int per_producer = 2000;
  auto queue = std::make_shared<operation_queue>();
  std::atomic<int> completions{ 0 };
  std::vector<std::shared_ptr<std::atomic<int>>> counters;
  std::vector<std::shared_ptr<queue_request>> all;
  for (int i = 0; i < producers * per_producer; ++i) {
    // One counter per request, because a total alone could hide one request completed twice and
    // another missed.
    auto counter = std::make_shared<std::atomic<int>>(0);
    counters.push_back(counter);
    all.push_back(std::make_shared<queue_request>(
      magic::client_request,
      client_opcode::get,
      [counter, &completions](std::shared_ptr<queue_response>, std::shared_ptr<queue_request>, std::error_code) {
        ++*counter;
        ++completions;
      }));
  }

  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < per_producer; ++i) {
        // Each producer has its own slice: producer 1 pushes indexes 2000 to 3999, so no request
        // is pushed twice.
        auto& request = all[static_cast<std::size_t>(p * per_producer + i)];
        const auto ec = queue->push(request, 0);
        // only a request already cancelled by a canceller is refused
        EXPECT_TRUE(!ec || ec == errc::network::request_cancelled) << ec.message();
      }
    });
  }
  for (int c = 0; c < 2; ++c) {
    threads.emplace_back([&, c] {
      // One canceller takes 0, 3, 6 and so on, the other 1, 4, 7; indexes 2, 5, 8 are left to the
      // consumers. A cancel may come before the push, while queued or after the pop.
      for (std::size_t i = static_cast<std::size_t>(c); i < all.size(); i += 3) {
        all[i]->cancel(errc::common::request_canceled);
      }
    });
  }
  std::vector<std::thread> consumers;
  std::atomic<int> popped{ 0 };
  for (int c = 0; c < 3; ++c) {
    consumers.emplace_back([&] {
      auto consumer = queue->consumer();
      while (auto request = consumer->pop()) {
        ++popped;
        // May race with a cancel of the same request; whichever is first completes it and the
        // other has no effect.
        request->try_callback(std::make_shared<queue_response>(), {});
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  // every request is now either completed or still queued; finish the queued ones
  while (completions.load() < static_cast<int>(all.size())) {
    std::this_thread::yield();
    bool all_done = true;
    for (const auto& request : all) {
      all_done = all_done && request->completed();
    }
    if (all_done) {
      break;
    }
  }
  // Consumers waiting in pop return null only after this close, so joining them before it would
  // never finish.
  queue->close();
  for (auto& t : consumers) {
    t.join();
  }
  // Has to follow the close, since an open queue drains nothing.
  queue->drain_each(
    [](std::shared_ptr<queue_request> request) { request->try_callback({}, errc::common::request_canceled); });
  for (std::size_t i = 0; i < counters.size(); ++i) {
    ASSERT_EQ(counters[i]->load(), 1) << i;
  }
  EXPECT_EQ(completions.load(), static_cast<int>(all.size()));
}
} // namespace
