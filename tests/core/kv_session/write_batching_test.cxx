// Requests queued together leave in few writes (small frames copied back to back, large ones as
// they are), and requests sent from reply handlers leave at the end of the read that carried the
// replies. Nothing may be lost, reordered or cut on the way; and a successful reply carries no
// error-map entry.

#include "completing_handler.hxx"
#include "scripted_handshake.hxx"
#include "session_harness.hxx"

#include "core/error_codes.hxx"
#include "core/mcbp/queue_response.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace tarnwick;
using test::bytes;
using test::scripted_kv_server;

namespace {
using frame = scripted_kv_server::frame;

constexpr std::uint8_t upsert = 0x01;

// An upsert whose value is `value_size` bytes of the opaque's low byte, so that the server side
// can tell each value from its neighbours.
bytes
upsert_frame(std::uint32_t opaque, std::size_t value_size, bytes key = test::from_text("key"))
{
  test::raw_frame f{};
  f.magic = 0x80;
  f.opcode = upsert;
  f.opaque = opaque;
  f.extras = bytes(8, std::byte{ 0 });
  f.key = std::move(key);
  f.value = bytes(value_size, static_cast<std::byte>(opaque & 0xffU));
  return f.encode();
}

// Answers every upsert with success, and the handshake as a server does.
std::unique_ptr<scripted_kv_server>
start_server(const test::scripted_handshake& handshake)
{
  return test::start_scripted_server(handshake, [](const frame& request) -> std::optional<bytes> {
    if (request.opcode != upsert) {
      return std::nullopt;
    }
    return scripted_kv_server::reply(request, 0);
  });
}

core::io::mcbp_session
open_session(test::io_thread& io, const scripted_kv_server& server)
{
  core::io::mcbp_session session("client",
                                 "",
                                 io.ctx(),
                                 test::make_origin("127.0.0.1", server.port(), test::scripted_credentials()),
                                 nullptr,
                                 std::string{ "default" });
  const auto outcome = test::bootstrap_and_wait(session);
  EXPECT_FALSE(outcome.ec) << outcome.ec.message();
  return session;
}

// Counts completions and errors; `all_done` is set when `expected` handlers have run.
struct completions
{
  explicit completions(std::size_t total)
    : expected{ total }
  {
  }

  void complete(std::error_code ec)
  {
    if (ec) {
      errors.fetch_add(1);
    }
    if (done.fetch_add(1) + 1 == expected) {
      all_done.set_value();
    }
  }

  [[nodiscard]] bool wait() { return finished.wait_for(std::chrono::seconds(30)) == std::future_status::ready; }

  std::size_t expected;
  std::atomic<std::size_t> done{ 0 };
  std::atomic<std::size_t> errors{ 0 };
  std::promise<void> all_done{};
  std::future<void> finished{ all_done.get_future() };
};

// The upserts the server received, as (opaque, value size), checking each value's bytes.
std::vector<std::pair<std::uint32_t, std::size_t>>
received_upserts(const scripted_kv_server& server)
{
  std::vector<std::pair<std::uint32_t, std::size_t>> out;
  for (const auto& f : server.received()) {
    if (f.opcode != upsert) {
      continue;
    }
    const auto fill = static_cast<std::byte>(f.opaque & 0xffU);
    for (const auto b : f.value) {
      if (b != fill) {
        ADD_FAILURE() << "value of opaque " << f.opaque << " holds bytes of another frame";
        break;
      }
    }
    out.emplace_back(f.opaque, f.value.size());
  }
  return out;
}

TEST(KvWriteBatching, FramesQueuedTogetherArriveWholeAndInOrder)
{
  struct row
  {
    const char* name;
    std::vector<std::size_t> value_sizes;
  };
  std::vector<std::size_t> many_small(300, 3);
  std::vector<std::size_t> mixed;
  for (int i = 0; i < 40; ++i) {
    // around the size up to which frames are copied, and far beyond it
    for (const std::size_t size : { 0, 4000, 4050, 4100, 1, 70000, 17, 300000 }) {
      mixed.push_back(size);
    }
  }
  const std::vector<row> rows{
    { "small frames", many_small },
    { "large frames", std::vector<std::size_t>(12, 90000) },
    { "small and large frames interleaved", mixed },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    test::io_thread io{};
    const test::scripted_handshake handshake{};
    auto server = start_server(handshake);
    auto session = open_session(io, *server);
    completions results(r.value_sizes.size());
    std::vector<std::pair<std::uint32_t, std::size_t>> sent;
    for (const auto size : r.value_sizes) {
      const auto opaque = session.next_opaque();
      sent.emplace_back(opaque, size);
      session.write_and_subscribe(
        opaque, upsert_frame(opaque, size), [&results](std::error_code ec, auto, core::io::mcbp_message&&, auto) {
          results.complete(ec);
        });
    }
    ASSERT_TRUE(results.wait()) << results.done.load() << " of " << r.value_sizes.size() << " completed";
    EXPECT_EQ(results.errors.load(), 0U);
    EXPECT_EQ(received_upserts(*server), sent);
    session.stop(retry_reason::do_not_retry);
  }
}

// Direct-dispatch requests, which the session encodes itself, sent from two threads at once with
// sizes either side of the copy limit and requests it cannot encode among them: each thread's
// frames arrive whole and in its order, and nothing of a refused request reaches the server.
TEST(KvWriteBatching, RequestsTheSessionEncodesArriveWholeAndInOrder)
{
  constexpr std::size_t per_thread = 400;
  const std::size_t sizes[] = { 3, 4000, 0, 4100, 17, 70000, 1, 200 };
  test::io_thread io{};
  const test::scripted_handshake handshake{};
  auto server = start_server(handshake);
  auto session = open_session(io, *server);
  auto handler = std::make_shared<test::completing_handler>();
  completions results(2 * per_thread);
  std::atomic<std::size_t> refused{ 0 };
  std::vector<std::pair<std::uint32_t, std::size_t>> sent[2];
  std::vector<std::thread> senders;
  for (std::size_t t = 0; t < 2; ++t) {
    senders.emplace_back([&, t]() {
      for (std::size_t i = 0; i < per_thread; ++i) {
        // a status makes a request unencodable once its header is written
        const bool unencodable = i % 5 == 4;
        auto request = std::make_shared<core::mcbp::queue_request>(
          core::protocol::magic::client_request,
          core::protocol::client_opcode::upsert,
          [&results, &refused, unencodable](std::shared_ptr<core::mcbp::queue_response>,
                                            std::shared_ptr<core::mcbp::queue_request>,
                                            std::error_code ec) {
            if (unencodable) {
              if (ec == errc::common::invalid_argument) {
                refused.fetch_add(1);
              }
              ec = {};
            }
            results.complete(ec);
          });
        const auto opaque = session.next_opaque();
        const std::size_t size = sizes[(i + t) % std::size(sizes)];
        request->packet.opaque = opaque;
        request->packet.extras = bytes(8, std::byte{ 0 });
        request->packet.key = test::from_text("key");
        request->packet.value = bytes(size, static_cast<std::byte>(opaque & 0xffU));
        if (unencodable) {
          request->packet.status = core::protocol::key_value_status_code::not_found;
        } else {
          sent[t].emplace_back(opaque, size);
        }
        session.write_and_subscribe(request, handler);
      }
    });
  }
  for (auto& sender : senders) {
    sender.join();
  }
  ASSERT_TRUE(results.wait()) << results.done.load() << " of " << 2 * per_thread << " completed";
  EXPECT_EQ(results.errors.load(), 0U);
  EXPECT_EQ(refused.load(), 2 * per_thread / 5);
  const auto received = received_upserts(*server);
  EXPECT_EQ(received.size(), sent[0].size() + sent[1].size());
  for (const auto& mine : sent) {
    std::vector<std::pair<std::uint32_t, std::size_t>> arrived;
    std::copy_if(received.begin(), received.end(), std::back_inserter(arrived), [&mine](const auto& r) {
      return std::find(mine.begin(), mine.end(), r) != mine.end();
    });
    EXPECT_EQ(arrived, mine);
  }
  session.stop(retry_reason::do_not_retry);
}

// Chains of requests, each sent from the reply handler of the one before (large values among
// them), while another thread sends requests of its own.
TEST(KvWriteBatching, RequestsSentFromReplyHandlersAllLeave)
{
  constexpr std::size_t chains = 32;
  constexpr std::size_t chain_length = 60;
  constexpr std::size_t outside = 500;
  test::io_thread io{};
  const test::scripted_handshake handshake{};
  auto server = start_server(handshake);
  auto session = open_session(io, *server);
  completions results(chains * chain_length + outside);

  struct chain : std::enable_shared_from_this<chain>
  {
    core::io::mcbp_session session;
    completions& results;
    std::size_t remaining;
    chain(core::io::mcbp_session s, completions& r, std::size_t n)
      : session{ std::move(s) }
      , results{ r }
      , remaining{ n }
    {
    }
    void next()
    {
      if (remaining == 0) {
        return;
      }
      const auto size = remaining % 7 == 0 ? 10000 : 5;
      --remaining;
      const auto opaque = session.next_opaque();
      session.write_and_subscribe(
        opaque,
        upsert_frame(opaque, size),
        [self = shared_from_this()](std::error_code ec, auto, core::io::mcbp_message&&, auto) {
          self->results.complete(ec);
          self->next();
        });
    }
  };
  for (std::size_t i = 0; i < chains; ++i) {
    std::make_shared<chain>(session, results, chain_length)->next();
  }
  std::thread other([&]() {
    for (std::size_t i = 0; i < outside; ++i) {
      const auto opaque = session.next_opaque();
      session.write_and_subscribe(
        opaque, upsert_frame(opaque, 3), [&results](std::error_code ec, auto, core::io::mcbp_message&&, auto) {
          results.complete(ec);
        });
    }
  });
  other.join();
  ASSERT_TRUE(results.wait()) << results.done.load() << " of " << results.expected << " completed";
  EXPECT_EQ(results.errors.load(), 0U);
  EXPECT_EQ(received_upserts(*server).size(), results.expected);
  session.stop(retry_reason::do_not_retry);
}

// The error map here describes success too: every reply carries the entry for its status, and a
// status the map does not name carries none.
TEST(KvWriteBatching, RepliesCarryTheErrorMapEntryOfTheirStatus)
{
  struct row
  {
    std::uint16_t status;
    std::optional<std::string> entry_name;
  };
  const std::vector<row> rows{
    { 0x0000, "SUCCESS" },
    { 0x0086, "ETMPFAIL" },
    { 0x0004, std::nullopt },
  };
  test::io_thread io{};
  const test::scripted_handshake handshake{};
  auto server = test::start_scripted_server(handshake, [](const frame& request) -> std::optional<bytes> {
    if (request.opcode == 0xfe) {
      return scripted_kv_server::reply(
        request,
        0,
        test::from_text(R"({"version":2,"revision":1,"errors":{)"
                        R"("0":{"name":"SUCCESS","desc":"Success","attrs":["success"]},)"
                        R"("86":{"name":"ETMPFAIL","desc":"try again","attrs":["temp"]}}})"),
        false,
        0x01);
    }
    if (request.opcode == upsert && request.key.size() == 2) {
      // the key names the status to answer with
      const auto status = static_cast<std::uint16_t>((static_cast<unsigned>(request.key[0]) << 8U) |
                                                     static_cast<unsigned>(request.key[1]));
      return scripted_kv_server::reply(request, status);
    }
    return std::nullopt;
  });
  auto session = open_session(io, *server);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.status);
    std::promise<std::optional<core::key_value_error_map_info>> reply;
    const auto opaque = session.next_opaque();
    const bytes key{ static_cast<std::byte>(r.status >> 8U), static_cast<std::byte>(r.status & 0xffU) };
    session.write_and_subscribe(
      opaque,
      upsert_frame(opaque, 1, key),
      [&reply](std::error_code, auto, core::io::mcbp_message&&, std::optional<core::key_value_error_map_info> info) {
        reply.set_value(std::move(info));
      });
    auto future = reply.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto info = future.get();
    ASSERT_EQ(info.has_value(), r.entry_name.has_value());
    if (info) {
      EXPECT_EQ(info->name, *r.entry_name);
      EXPECT_EQ(info->code, r.status);
    }
  }
  session.stop(retry_reason::do_not_retry);
}
} // namespace
