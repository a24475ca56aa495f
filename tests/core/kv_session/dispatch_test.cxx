/*
 * Runs a key-value session against a one-node test cluster and checks how request handlers are
 * completed and which cluster maps the session accepts. Tests write NOOP frames under opaques from
 * next_opaque, and the handlers report through atomics or promises, which the test thread waits on
 * before asserting. The control port changes the cluster's state from outside the session and is
 * used to reset it before each test. Each test stops its sessions itself.
 */
#include "session_harness.hxx"

#include "core/config_listener.hxx"
#include "core/error_codes.hxx"
#include "core/protocol/cmd_get_cluster_config.hxx"

#include <asio/post.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

using namespace tarnwick;
using tarnwick::test::cluster_control;

namespace {
// The cluster is shared by the suite because SetUp can return it to a known state with a reset,
// while io_ is built anew for each test. A session local to a test body is destroyed before io_,
// whose context it runs on.
class KvSessionDispatch : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { cluster_ = std::make_unique<test::test_cluster>(test::test_cluster_options{ 1 }); }
  static void TearDownTestSuite() { cluster_.reset(); }
  void SetUp() override { cluster_control(cluster_->control_url(), "reset"); }

  core::io::mcbp_session open_session() { return test::open_bucket_session(io_.ctx(), *cluster_); }

  static std::unique_ptr<test::test_cluster> cluster_;
  test::io_thread io_{};
};
std::unique_ptr<test::test_cluster> KvSessionDispatch::cluster_{};

// Eight threads write 2400 requests in all while replies, cancels and one stop compete to complete
// them. Each request owns a slot, so a lost completion shows as 0 and a double one as 2.
TEST_F(KvSessionDispatch, ConcurrentRequestsCompleteExactlyOnceUnderStopCancelAndResponseRaces)
{
  constexpr int threads = 8;
  constexpr int per_thread = 300;
  auto session = open_session();
  std::vector<std::atomic<int>> calls(threads * per_thread);
  std::atomic<int> done{ 0 };
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t]() {
      for (int i = 0; i < per_thread; ++i) {
        // Slots are unique across threads: thread 2 at i = 5 uses 2 * 300 + 5 = 605.
        const int slot = t * per_thread + i;
        const auto opaque = session.next_opaque();
        session.write_and_subscribe(opaque,
                                    test::noop_frame(opaque),
                                    [&calls, &done, slot](std::error_code, auto, core::io::mcbp_message&&, auto) {
                                      // The slot is counted before done, so a full done means that
                                      // the counted calls are already in their slots.
                                      calls[slot].fetch_add(1);
                                      done.fetch_add(1);
                                    });
        // 43 of each thread's 300 requests are cancelled right after the write, when a reply may
        // already be on its way.
        if (i % 7 == 0) {
          session.cancel(opaque, errc::common::unambiguous_timeout, retry_reason::do_not_retry);
        }
        // Thread 0 stops the session after its 151st write, with the other threads at arbitrary
        // points, so later writes meet a stopped session.
        if (t == 0 && i == per_thread / 2) {
          session.stop(retry_reason::do_not_retry);
        }
      }
    });
  }
  for (auto& w : workers) {
    w.join();
  }
  // requests written after stop complete at once; the others by their reply, cancel or the stop
  for (int attempt = 0; attempt < 500 && done.load() < threads * per_thread; ++attempt) {
    // With 500 tries of 10 ms the wait ends after about five seconds, so a lost completion fails
    // the assertions below instead of hanging the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    ASSERT_EQ(calls[i].load(), 1) << "request " << i;
  }
  EXPECT_EQ(test::wait_for_live_kv_connections(*cluster_, 0), 0);
}

// A request written once the connection is up takes one of two ways into the output: with the
// completion under one lock while no trace line is wanted, or the way of any other frame while
// they are. Either way each request completes once with its reply, and while the log is on every
// request written and answered has its send, receive and completion lines. The cases: the log off
// throughout, on throughout, and switched on halfway through a burst from several threads.
TEST_F(KvSessionDispatch, RequestsCompleteOnceWithTheirTraceLinesWhicheverWayTheyTake)
{
  enum class log_state
  {
    off,
    on,
    on_halfway
  };
  struct row
  {
    const char* name;
    log_state log;
  };
  const std::vector<row> rows{
    { "log off", log_state::off },
    { "log on", log_state::on },
    { "log switched on halfway", log_state::on_halfway },
  };
  constexpr int threads = 4;
  constexpr int per_thread = 200;
  constexpr std::size_t total = threads * per_thread;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::optional<test::log_capture> logs{};
    if (r.log == log_state::on) {
      logs.emplace();
    }
    auto session = open_session();
    std::vector<std::uint32_t> opaques(total);
    std::vector<std::atomic<int>> calls(total);
    std::vector<std::atomic<int>> failures(total);
    std::atomic<int> done{ 0 };
    std::atomic<int> at_halfway{ 0 };
    std::promise<void> go_on{};
    auto second_half = go_on.get_future().share();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t]() {
        for (int i = 0; i < per_thread; ++i) {
          // Each worker parks after 100 requests, so when at_halfway reaches four no write is in
          // progress and the log can be switched between writes.
          if (i == per_thread / 2) {
            at_halfway.fetch_add(1);
            second_half.wait();
          }
          const auto slot = static_cast<std::size_t>(t * per_thread + i);
          const auto opaque = session.next_opaque();
          opaques[slot] = opaque;
          session.write_and_subscribe(
            opaque,
            test::noop_frame(opaque),
            [&calls, &failures, &done, slot](std::error_code ec, auto, core::io::mcbp_message&&, auto) {
              failures[slot].fetch_add(ec ? 1 : 0);
              calls[slot].fetch_add(1);
              done.fetch_add(1);
            });
        }
      });
    }
    while (at_halfway.load() < threads) {
      std::this_thread::yield();
    }
    if (r.log == log_state::on_halfway) {
      logs.emplace();
    }
    go_on.set_value();
    for (auto& w : workers) {
      w.join();
    }
    for (int attempt = 0; attempt < 1000 && done.load() < static_cast<int>(total); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (std::size_t i = 0; i < total; ++i) {
      ASSERT_EQ(calls[i].load(), 1) << "request " << i;
      // Nothing is cancelled and the stop comes later, so each reply must arrive without an error.
      EXPECT_EQ(failures[i].load(), 0) << "request " << i;
    }
    if (logs) {
      // the requests written with the log on: all of them, or the second halves
      std::vector<std::size_t> logged{};
      for (std::size_t slot = 0; slot < total; ++slot) {
        // The slot's position within its thread decides: 350 % 200 = 150 is in the second half,
        // 450 % 200 = 50 is not.
        if (r.log == log_state::on || slot % per_thread >= per_thread / 2) {
          logged.push_back(slot);
        }
      }
      // a completion line follows its handler: wait until each logged request has one
      std::vector<int> completions(total);
      std::size_t sends = 0;
      std::size_t receives = 0;
      for (int attempt = 0; attempt < 500; ++attempt) {
        // Each pass reads the whole capture again, so the counts restart at zero; otherwise
        // earlier lines would be counted twice.
        std::fill(completions.begin(), completions.end(), 0);
        sends = 0;
        receives = 0;
        for (const auto& line : logs->at(core::logger::level::trace)) {
          sends += line.find("MCBP send") != std::string::npos ? 1 : 0;
          receives += line.find("MCBP recv") != std::string::npos ? 1 : 0;
          if (line.find("MCBP invoked operation handler") == std::string::npos) {
            continue;
          }
          for (const auto slot : logged) {
            // The comma ends the number, so opaque 12 does not match a line for opaque 123.
            if (line.find("opaque=" + std::to_string(opaques[slot]) + ",") != std::string::npos) {
              ++completions[slot];
            }
          }
        }
        if (std::all_of(logged.begin(), logged.end(), [&](std::size_t slot) { return completions[slot] > 0; })) {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // Send and receive lines are not matched by opaque, so lines of other frames may add to
      // them; completion lines are matched and must number exactly one.
      EXPECT_GE(sends, logged.size());
      EXPECT_GE(receives, logged.size());
      for (const auto slot : logged) {
        EXPECT_EQ(completions[slot], 1) << "request " << slot;
      }
    }
    session.stop(retry_reason::do_not_retry);
    logs.reset();
  }
}

TEST_F(KvSessionDispatch, DuplicateOpaqueCompletesTheSecondHandlerWithAnError)
{
  auto session = open_session();
  const auto opaque = session.next_opaque();
  std::promise<std::error_code> first;
  std::promise<std::error_code> second;
  // the I/O thread is held meanwhile, so the first request's reply cannot free its opaque before
  // the second asks for it
  std::promise<void> holding;
  std::promise<void> release;
  // holding tells the test that the I/O thread is inside this task; the timed wait caps the hold
  // at ten seconds.
  asio::post(io_.ctx(), [&holding, released = release.get_future().share()]() {
    holding.set_value();
    released.wait_for(std::chrono::seconds(10));
  });
  holding.get_future().wait();
  session.write_and_subscribe(opaque,
                              test::noop_frame(opaque),
                              [&](std::error_code ec, auto, core::io::mcbp_message&&, auto) { first.set_value(ec); });
  session.write_and_subscribe(opaque,
                              test::noop_frame(opaque),
                              [&](std::error_code ec, auto, core::io::mcbp_message&&, auto) { second.set_value(ec); });
  release.set_value();
  // Only the second handler gets the refusal; the first stays registered for the opaque and
  // completes with the reply.
  EXPECT_EQ(second.get_future().get(), errc::network::request_already_queued);
  EXPECT_FALSE(first.get_future().get());
  session.stop(retry_reason::do_not_retry);
}

// Keeps the epoch and revision of each map the session announces, in order. The mutex lets the
// test thread poll while the session is still delivering updates.
class revision_recorder : public core::config_listener
{
public:
  void update_config(core::topology::configuration config) override
  {
    std::scoped_lock lock(mutex_);
    revisions_.emplace_back(config.epoch.value_or(-1), config.rev.value_or(-1));
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> revisions()
  {
    std::scoped_lock lock(mutex_);
    return revisions_;
  }

private:
  std::mutex mutex_{};
  std::vector<std::pair<std::int64_t, std::int64_t>> revisions_{};
};

// One table of (current, new) maps, through each way a map reaches the session: a push, a
// GET_CLUSTER_CONFIG poll reply and the body of a not-my-vbucket answer.
TEST_F(KvSessionDispatch, MapsAreAcceptedOnlyWhenNewerThroughPushesPollsAndNotMyVbucket)
{
  enum class channel
  {
    push,
    poll,
    not_my_vbucket
  };
  struct row
  {
    nlohmann::json change;
    bool accepted;
  };
  for (const auto via : { channel::push, channel::poll, channel::not_my_vbucket }) {
    const char* via_name = via == channel::push ? "push" : (via == channel::poll ? "poll" : "not_my_vbucket");
    SCOPED_TRACE(via_name);
    cluster_control(cluster_->control_url(), "reset");
    auto session = open_session();
    auto recorder = std::make_shared<revision_recorder>();
    session.on_configuration_update(recorder);
    const auto start = session.config()->rev.value_or(0);
    // Rows run in order on one session, so each is judged against the last map accepted. The epoch
    // outranks the revision: a new epoch with revision 1 is accepted, while revision 100000 of
    // epoch 1 is refused at the end.
    const std::vector<row> rows{
      { { { "bumpRev", 1 } }, true },
      { { { "rev", start } }, false },
      { { { "bumpRev", 0 } }, false },
      { { { "bumpEpoch", 1 }, { "rev", 1 } }, true },
      { { { "bumpRev", 5 } }, true },
      // newer, but with another number of vbuckets
      { { { "bumpEpoch", 1 }, { "partitions", 64 } }, false },
      { { { "partitions", 1024 } }, true },
      // a higher revision of an older epoch
      { { { "revEpoch", 1 }, { "rev", 100000 } }, false },
    };
    // Counts accepted maps only; the map the session opened with is not reported to the listener,
    // which registers later.
    std::size_t expected = 0;
    std::pair<std::int64_t, std::int64_t> current{ session.config()->epoch.value_or(-1), start };
    for (const auto& r : rows) {
      SCOPED_TRACE(r.change.dump());
      auto change = r.change;
      // Without a push the cluster changes its map silently, leaving the poll or the
      // not-my-vbucket answer to deliver it.
      change["push"] = via == channel::push;
      const auto changed = cluster_control(cluster_->control_url(), "changeMap", change);
      if (via == channel::poll) {
        core::protocol::client_request<core::protocol::get_cluster_config_request_body> poll{};
        poll.opaque(session.next_opaque());
        // No handler is registered for the poll: the session itself takes the map from the reply.
        session.write_and_flush(poll.encode_request_packet());
      }
      if (via == channel::not_my_vbucket) {
        // The rule applies once, to the NOOP written next, so later requests are answered
        // normally.
        cluster_control(
          cluster_->control_url(), "addKvRule", { { "opcode", 0x0a }, { "notMyVbucket", true }, { "times", 1 } });
      }
      // a NOOP round trip orders the map before its reply on this connection (and carries it as
      // a not-my-vbucket answer)
      std::promise<std::error_code> answered;
      const auto opaque = session.next_opaque();
      session.write_and_subscribe(
        opaque, test::noop_frame(opaque), [&](std::error_code ec, auto, core::io::mcbp_message&&, auto) {
          answered.set_value(ec);
        });
      const auto noop_ec = answered.get_future().get();
      EXPECT_EQ(static_cast<bool>(noop_ec), via == channel::not_my_vbucket) << noop_ec.message();
      if (r.accepted) {
        ++expected;
        current = { changed.at("revEpoch").get<std::int64_t>(), changed.at("rev").get<std::int64_t>() };
      }
      const auto config = session.config();
      EXPECT_EQ(std::make_pair(config->epoch.value_or(-1), config->rev.value_or(-1)), current);
      // The listener may be told after session.config() has changed, so it gets up to a second.
      // For a refused row the count already matches and the loop does not wait.
      for (int attempt = 0; attempt < 200 && recorder->revisions().size() < expected; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      const auto seen = recorder->revisions();
      ASSERT_EQ(seen.size(), expected);
      if (!seen.empty()) {
        EXPECT_EQ(seen.back(), current);
      }
    }
    session.stop(retry_reason::do_not_retry);
  }
}
} // namespace
