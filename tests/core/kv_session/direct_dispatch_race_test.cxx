// Direct-dispatch requests cancelled on other threads while their session stops and is released.

#include "completing_handler.hxx"
#include "scripted_handshake.hxx"
#include "session_harness.hxx"

#include "core/error_codes.hxx"
#include "core/mcbp/queue_request.hxx"
#include "core/mcbp/queue_response.hxx"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tarnwick;

namespace {
// Each round queues 200 requests on a new session, then lets four threads cancel them while this
// thread stops and destroys the session. Cancel and stop can reach the same request, so the
// counters check that just one of them runs its callback.
TEST(KvDirectDispatch, CancelRacingStopAndReleaseCompletesEachRequestOnce)
{
  constexpr int rounds = 20;
  constexpr int cancel_threads = 4;
  constexpr int requests = 200;
  test::io_thread io{ 2 };
  // answers the handshake and never a GET, so every request waits in the session
  auto server = test::start_scripted_server(test::scripted_handshake{});
  const auto credentials = test::scripted_credentials();
  auto handler = std::make_shared<test::completing_handler>(errc::common::request_canceled);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    auto session = std::make_unique<core::io::mcbp_session>("client",
                                                            "",
                                                            io.ctx(),
                                                            test::make_origin("127.0.0.1", server->port(), credentials),
                                                            nullptr,
                                                            std::string{ "default" });
    ASSERT_FALSE(test::bootstrap_and_wait(*session).ec);

    // The callbacks share ownership of the counters, so a late one still has valid memory to count
    // into. The vector is sized at construction because atomics cannot be moved.
    auto completions = std::make_shared<std::vector<std::atomic<int>>>(requests);
    std::vector<std::shared_ptr<core::mcbp::queue_request>> pending;
    for (int i = 0; i < requests; ++i) {
      auto request = std::make_shared<core::mcbp::queue_request>(
        core::protocol::magic::client_request,
        core::protocol::client_opcode::get,
        [completions, i](std::shared_ptr<core::mcbp::queue_response>,
                         std::shared_ptr<core::mcbp::queue_request>,
                         std::error_code) { (*completions)[static_cast<std::size_t>(i)].fetch_add(1); });
      request->packet.opaque = session->next_opaque();
      request->packet.key = test::from_text("key");
      session->write_and_subscribe(request, handler);
      pending.push_back(std::move(request));
    }

    // the stop lands while the cancels are under way
    std::atomic_bool go{ false };
    std::atomic<int> cancelled{ 0 };
    std::vector<std::thread> cancellers;
    for (int t = 0; t < cancel_threads; ++t) {
      cancellers.emplace_back([&pending, &go, &cancelled, t]() {
        while (!go.load()) {
          std::this_thread::yield();
        }
        // Thread t takes requests t, t + 4, t + 8 and so on, 50 each, so the slices do not overlap
        // and together cover all 200.
        for (std::size_t i = static_cast<std::size_t>(t); i < pending.size(); i += cancel_threads) {
          pending[i]->cancel();
          cancelled.fetch_add(1);
        }
      });
    }
    go.store(true);
    // Stop is held back until 50 of the 200 cancels have returned, so some requests are already
    // cancelled and others may still be pending.
    while (cancelled.load() < requests / 4) {
      std::this_thread::yield();
    }
    session->stop(retry_reason::do_not_retry);
    // The cancellers may still be running here; pending keeps the requests alive for them after
    // the session is gone.
    session.reset();
    for (auto& c : cancellers) {
      c.join();
    }
    // The counts are read without a grace period, so a request must be completed once its cancel
    // and the stop have returned.
    for (std::size_t i = 0; i < completions->size(); ++i) {
      ASSERT_EQ((*completions)[i].load(), 1) << "request " << i;
    }
  }
}
} // namespace
