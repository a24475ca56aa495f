/*
 * Runs SRV lookups against a scripted nameserver on loopback and checks the targets, the error
 * code, the log lines and how often the callback fires. Each test but the last gives dns_responder
 * a script for UDP and one for TCP, calls lookup() and then compares the responses, often with
 * what the responder counted or kept. The UDP, TCP and stray records differ, so the target list
 * alone tells which reply the client took. lookup() returns only after its I/O thread has ended,
 * so the list of responses is final when a test reads it. The last test calls the client directly,
 * with no responder.
 */
#include "core/io/dns_client.hxx"

#include "core/error_codes.hxx"
#include "core/io/dns_message.hxx"
#include "core/logger/configuration.hxx"
#include "core/utils/uuid.hxx"
#include "tests/core/dns/dns_responder.hxx"
#include "tests/core/dns/dns_wire.hxx"
#include "tests/support/io_thread.hxx"
#include "tests/support/log_capture.hxx"
#include "tests/support/protocol_log_capture.hxx"

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {
using namespace tarnwick::core::io::dns;
using namespace std::chrono_literals;
using tarnwick::test::dns_responder;
using bytes = std::vector<std::byte>;

using record = tarnwick::test::srv_record;
using tarnwick::test::query_id;
using tarnwick::test::srv_answer;

// n2 stands before n1 although the last field falls from 20 to 10, and udp_expected keeps that
// order: a client that sorted by this field or by host name would fail.
const std::vector<record> udp_records{ { { "n2", "db", "lan" }, 11207, 20 }, { { "n1", "db", "lan" }, 11210, 10 } };
const std::vector<record> tcp_records{ { { "t1", "db", "lan" }, 11210 } };
const std::vector<record> other_records{ { { "evil", "example" }, 1 } };

// Keeps the order of the targets, so comparing the result with an expected list checks the order
// as well as the hosts and ports.
std::vector<std::pair<std::string, std::uint16_t>>
flat(const std::vector<srv_target>& targets)
{
  std::vector<std::pair<std::string, std::uint16_t>> out;
  for (const auto& t : targets) {
    out.emplace_back(t.hostname, t.port);
  }
  return out;
}

const std::vector<std::pair<std::string, std::uint16_t>> udp_expected{ { "n2.db.lan", 11207 }, { "n1.db.lan", 11210 } };
const std::vector<std::pair<std::string, std::uint16_t>> tcp_expected{ { "t1.db.lan", 11210 } };

// Every response the lookup delivered: the I/O thread is gone when this returns, and it only goes
// once the command has no work left.
std::vector<dns_srv_response>
lookup(std::uint16_t port,
       std::chrono::milliseconds timeout,
       const std::string& name = "db.lan",
       const std::string& nameserver = "127.0.0.1")
{
  // The callback runs on the I/O thread, hence the mutex; each copy of the callback shares
  // ownership, so the list lives as long as a copy does.
  auto state = std::make_shared<std::pair<std::mutex, std::vector<dns_srv_response>>>();
  {
    tarnwick::test::io_thread io{};
    asio::post(io.ctx(), [&io, state, port, timeout, name, nameserver]() {
      // The client dies when this handler returns, while the lookup is still waiting for the
      // network: a started lookup must not depend on its client.
      dns_client client{ io.ctx() };
      client.lookup_srv(name, "_tarnwick", dns_config{ nameserver, port, timeout }, [state](dns_srv_response&& r) {
        const std::scoped_lock lock(state->first);
        // Collects each call instead of keeping one result, so that a second delivery shows up as
        // a size of 2.
        state->second.push_back(std::move(r));
      });
    });
  }
  const std::scoped_lock lock(state->first);
  return state->second;
}

dns_responder::datagram
udp_answer(const bytes& query, const std::vector<record>& records)
{
  return { srv_answer(query, records) };
}

std::vector<dns_responder::datagram>
truncated_answer(const bytes& query)
{
  // The truncated reply still carries udp_records: a client that took them instead of going on to
  // TCP would return udp_expected, not tcp_expected.
  return { dns_responder::datagram{ srv_answer(query, udp_records, true) } };
}

dns_responder::tcp_reply
tcp_answer(const bytes& query)
{
  return { dns_responder::tcp_action::answer, srv_answer(query, tcp_records) };
}

TEST(DnsClient, UdpAnswerGivesTheTargetsInAnswerOrder)
{
  dns_responder server{ [](const bytes& q) { return std::vector{ udp_answer(q, udp_records) }; }, tcp_answer };
  // The trailing dot must not reach the wire as an empty label; the qname check below expects four
  // labels ending in "lan".
  const auto responses = lookup(server.port(), 10s, "db.lan.");
  ASSERT_EQ(responses.size(), 1U);
  EXPECT_FALSE(responses[0].ec) << responses[0].ec.message();
  EXPECT_EQ(flat(responses[0].targets), udp_expected);
  EXPECT_EQ(server.tcp_queries(), 0);

  const auto query = decode_dns_message(server.last_udp_query());
  ASSERT_TRUE(query.has_value());
  EXPECT_TRUE(query->header.rd);
  EXPECT_EQ(query->header.qr, 0);
  ASSERT_EQ(query->questions.size(), 1U);
  EXPECT_EQ(query->questions[0].qname, (dns_labels{ "_tarnwick", "_tcp", "db", "lan" }));
  EXPECT_EQ(query->questions[0].qtype, srv_type);
  EXPECT_EQ(query->questions[0].qclass, in_class);
}

// Whether this machine has an IPv6 loopback to bind to (some containers have none).
bool
has_ipv6_loopback()
{
  asio::io_context ctx;
  asio::ip::udp::socket socket{ ctx };
  std::error_code ec;
  socket.open(asio::ip::udp::v6(), ec);
  if (!ec) {
    // Skipped when open failed, so that ec still holds that failure for the return. Port 0 lets
    // the system pick a free one.
    socket.bind({ asio::ip::make_address_v6("::1"), 0 }, ec);
  }
  return !ec;
}

TEST(DnsClient, Ipv6NameserverOverBothTransports)
{
  if (!has_ipv6_loopback()) {
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  }
  dns_responder server{ truncated_answer, tcp_answer, asio::ip::make_address_v6("::1") };
  const auto responses = lookup(server.port(), 20s, "db.lan", "::1");
  ASSERT_EQ(responses.size(), 1U);
  EXPECT_FALSE(responses[0].ec) << responses[0].ec.message();
  EXPECT_EQ(flat(responses[0].targets), tcp_expected);
  EXPECT_EQ(server.udp_queries(), 1);
  EXPECT_EQ(server.tcp_queries(), 1);
}

TEST(DnsClient, QueryIdsAreNotASequence)
{
  std::vector<std::uint16_t> ids;
  // An answer without records is enough here, since only the ids matter. Each lookup() builds a
  // new client, so the ids are compared across clients.
  dns_responder server{ [](const bytes& q) { return std::vector{ udp_answer(q, {}) }; }, tcp_answer };
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(lookup(server.port(), 10s).size(), 1U);
    ids.push_back(query_id(server.last_udp_query()));
  }
  // four ids in a row, each one more than the one before, have a chance of 2^-48 to come by luck
  bool sequence = true;
  for (std::size_t i = 1; i < ids.size(); ++i) {
    // The cast wraps the successor as a 16-bit counter would: after 65535 comes 0, not 65536.
    sequence = sequence && ids[i] == static_cast<std::uint16_t>(ids[i - 1] + 1);
  }
  EXPECT_FALSE(sequence);
  // A constant id would pass the check above, because no id is one more than the last; this line
  // catches it.
  EXPECT_FALSE(ids[0] == ids[1] && ids[1] == ids[2] && ids[2] == ids[3]);
}

// What the nameserver sends over UDP before the right answer; none of it may be taken.
struct dropped_case
{
  const char* what;
  std::function<dns_responder::datagram(const bytes& query)> datagram;
};

const std::vector<dropped_case> dropped_cases{
  { "another id",
    [](const bytes& q) {
      // Flipping the lowest bit gives an id that is sure to differ, such as 0x1235 for 0x1234. The
      // rest answers the same question.
      return dns_responder::datagram{ srv_answer(
        q, other_records, false, static_cast<std::uint16_t>(query_id(q) ^ 1U)) };
    } },
  { "another source port",
    [](const bytes& q) {
      // The id is right here, so the sender's port is the one thing that gives this datagram away.
      return dns_responder::datagram{ srv_answer(q, other_records), true };
    } },
  { "one byte", [](const bytes& q) { return dns_responder::datagram{ bytes(q.begin(), q.begin() + 1) }; } },
};

TEST(DnsClient, StrayDatagramsAreDroppedAndTheRightAnswerTaken)
{
  for (const auto& c : dropped_cases) {
    SCOPED_TRACE(c.what);
    dns_responder server{ [&c](const bytes& q) {
                           auto right = udp_answer(q, udp_records);
                           // later, so that the stray one is there first
                           right.delay = 100ms;
                           return std::vector{ c.datagram(q), right };
                         },
                          tcp_answer };
    // With 20s the UDP attempt has 10s, far more than the 100ms delay, so the right answer comes
    // well before any fallback to TCP.
    const auto responses = lookup(server.port(), 20s);
    ASSERT_EQ(responses.size(), 1U);
    EXPECT_FALSE(responses[0].ec) << responses[0].ec.message();
    EXPECT_EQ(flat(responses[0].targets), udp_expected);
    EXPECT_EQ(server.tcp_queries(), 0);
  }
}

// UDP attempts that end in the TCP attempt, which answers.
struct fallback_case
{
  const char* what;
  dns_responder::udp_script udp;
};

const std::vector<fallback_case> fallback_cases{
  { "truncated answer", truncated_answer },
  { "answer that does not decode",
    [](const bytes& q) {
      auto cut = srv_answer(q, udp_records);
      // Cutting the end leaves the header and its id whole: the datagram still matches the query,
      // and only decoding it can fail.
      cut.resize(cut.size() - 3);
      return std::vector{ dns_responder::datagram{ cut } };
    } },
  { "silence until the UDP deadline", [](const bytes&) { return std::vector<dns_responder::datagram>{}; } },
  { "only stray datagrams until the UDP deadline",
    [](const bytes& q) {
      std::vector<dns_responder::datagram> out;
      // Sends each stray kind and no right answer, so the UDP attempt has to run out its second
      // before TCP is asked.
      for (const auto& c : dropped_cases) {
        out.push_back(c.datagram(q));
      }
      return out;
    } },
};

TEST(DnsClient, FallsBackToTcpWithTheSameQuery)
{
  for (const auto& c : fallback_cases) {
    SCOPED_TRACE(c.what);
    dns_responder server{ c.udp, tcp_answer };
    // the UDP attempt gets half: one second, and TCP on loopback the other
    const auto responses = lookup(server.port(), 2s);
    ASSERT_EQ(responses.size(), 1U);
    EXPECT_FALSE(responses[0].ec) << responses[0].ec.message();
    EXPECT_EQ(flat(responses[0].targets), tcp_expected);
    EXPECT_EQ(server.tcp_queries(), 1);
    // Byte for byte the same, id included; the responder has already taken the 2-byte length off
    // the TCP query.
    EXPECT_EQ(server.last_tcp_query(), server.last_udp_query());
  }
}

TEST(DnsClient, FallbackIsLoggedUnderTheCommandsFunctions)
{
  tarnwick::test::log_capture logs{};
  dns_responder server{ truncated_answer, tcp_answer };
  ASSERT_EQ(lookup(server.port(), 20s).size(), 1U);
  using tarnwick::core::logger::level;
  const std::string execute{ "tarnwick::core::io::dns::dns_srv_command::execute" };
  const std::string retry{ "tarnwick::core::io::dns::dns_srv_command::retry_with_tcp" };
  const std::string address = "address=\"127.0.0.1:" + std::to_string(server.port()) + "\"";
  struct expected_line
  {
    level lvl;
    // A reference to execute or retry above, which must outlive the list.
    const std::string& function;
    std::string start;
  };
  // Each start stops before a value that varies, such as the time left or the size read. The
  // timeouts are fixed: 20s in all gives 20000ms, and half of it, 10000ms, for UDP.
  const std::vector<expected_line> expected{
    { level::trace, execute, "Query DNS-SRV (UDP) " + address + ", udp_timeout=10000ms, total_timeout=20000ms" },
    { level::debug, execute, "DNS UDP read operation returned truncated response, retrying with TCP" },
    { level::trace, retry, "Query DNS-SRV (TCP) " + address + ", time_left=" },
    { level::debug, retry, "DNS TCP schedule read of " },
    { level::debug, retry, "DNS TCP returned 1 records" },
  };
  auto records = logs.take();
  auto next = records.begin();
  for (const auto& line : expected) {
    next = std::find_if(next, records.end(), [&line](const auto& r) {
      // rfind with position 0 matches only at the beginning, so this is a prefix test. The search
      // resumes at the last match without stepping past it, which does no harm because no record
      // can fit two of the expected lines.
      return r.level == line.lvl && r.function == line.function && r.message.rfind(line.start, 0) == 0;
    });
    ASSERT_NE(next, records.end()) << "missing in order: " << line.start;
  }
}

TEST(DnsClient, ProtocolLogShowsEveryTransfer)
{
  tarnwick::test::protocol_log_capture protocol{ "dns" };
  ASSERT_TRUE(protocol.started());
  dns_responder server{ truncated_answer, tcp_answer };
  ASSERT_EQ(lookup(server.port(), 20s).size(), 1U);
  protocol.stop();

  const auto query_size = server.last_udp_query().size();
  const std::string host = "host=\"127.0.0.1\", port=" + std::to_string(server.port()) + ", ";
  // TCP puts a 2-byte length before the message, so a 39-byte query goes out as 41 bytes. The
  // answer comes in as two reads, first the 2 length bytes and then the message, hence two TCP IN
  // lines.
  const std::vector<std::string> expected{
    "[DNS, UDP, OUT] " + host + "buffer_size=" + std::to_string(query_size),
    "[DNS, UDP, OUT] " + host + "rc=ok, bytes_sent=" + std::to_string(query_size),
    "[DNS, UDP, IN] " + host + "rc=ok, bytes_received=",
    "[DNS, TCP, OUT] " + host + "buffer_size=" + std::to_string(query_size + 2),
    "[DNS, TCP, OUT] " + host + "rc=ok, bytes_sent=" + std::to_string(query_size + 2),
    "[DNS, TCP, IN] " + host + "rc=ok, bytes_received=2",
    "[DNS, TCP, IN] " + host + "rc=ok, bytes_received=",
  };
  const auto lines = protocol.lines();
  auto next = lines.begin();
  for (const auto& text : expected) {
    next = std::find_if(next, lines.end(), [&text](const auto& line) { return line.find(text) != std::string::npos; });
    ASSERT_NE(next, lines.end()) << "missing in order: " << text;
    // Steps past the match, because the line with bytes_received=2 also contains the last expected
    // text; without this step one line would satisfy both.
    ++next;
  }
}

TEST(DnsClient, TcpFailuresAreDelivered)
{
  struct tcp_case
  {
    const char* what;
    dns_responder::tcp_script tcp;
    std::error_code expected;
  };
  const std::vector<tcp_case> cases{
    { "end of stream after the query",
      [](const bytes&) { return dns_responder::tcp_reply{ dns_responder::tcp_action::close }; },
      asio::error::eof },
    { "answer that does not decode",
      [](const bytes& q) {
        // The length prefix says 5 and 5 bytes follow, so the read succeeds; decoding fails
        // because a DNS header alone takes 12 bytes.
        return dns_responder::tcp_reply{ dns_responder::tcp_action::answer, bytes(q.begin(), q.begin() + 5) };
      },
      tarnwick::errc::network::protocol_error },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dns_responder server{ truncated_answer, c.tcp };
    const auto responses = lookup(server.port(), 20s);
    ASSERT_EQ(responses.size(), 1U);
    EXPECT_EQ(responses[0].ec, c.expected) << responses[0].ec.message();
    EXPECT_TRUE(responses[0].targets.empty());
  }
}

TEST(DnsClient, SilenceOnBothTransportsIsOneTimeout)
{
  dns_responder server{ [](const bytes&) { return std::vector<dns_responder::datagram>{}; },
                        [](const bytes&) { return dns_responder::tcp_reply{ dns_responder::tcp_action::silence }; } };
  // UDP gets 200ms and TCP what is left of the 400ms. Both run out, yet the caller must see a
  // single response.
  const auto responses = lookup(server.port(), 400ms);
  ASSERT_EQ(responses.size(), 1U);
  EXPECT_EQ(responses[0].ec, tarnwick::errc::common::unambiguous_timeout) << responses[0].ec.message();
  EXPECT_TRUE(responses[0].targets.empty());
}

// The answer comes about when a deadline passes: whichever runs first wins, and only once.
TEST(DnsClient, AnswerAtADeadlineIsDeliveredOnce)
{
  constexpr auto timeout = 20ms;
  // 10ms is when the UDP attempt gives up and 20ms when the whole lookup does, so the late answer
  // is aimed at each deadline in turn.
  for (const auto delay : { timeout / 2, timeout }) {
    for (int round = 0; round < 25; ++round) {
      dns_responder server{ [delay](const bytes& q) {
                             auto late = udp_answer(q, udp_records);
                             late.delay = delay;
                             return std::vector{ late };
                           },
                            tcp_answer };
      const auto responses = lookup(server.port(), timeout);
      // Only the count is checked: which of the competing outcomes wins may change from round to
      // round.
      ASSERT_EQ(responses.size(), 1U) << "delay " << delay.count() << " ms, round " << round;
    }
  }
}

TEST(DnsClient, NoLookupWithoutAnAddress)
{
  struct immediate_case
  {
    const char* nameserver;
    // Picks the expected result: invalid_argument when true, success when false. The targets are
    // empty in both cases.
    bool parse_error;
  };
  const std::vector<immediate_case> cases{
    { "", false },
    { "ns.example", true },
    { "127.0.0.256", true },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nameserver);
    asio::io_context ctx{};
    dns_client client{ ctx };
    std::vector<dns_srv_response> responses;
    // Called on the test's own thread while ctx is not running, so the list needs no lock, and a
    // response that was merely posted would be missing from the check below.
    client.lookup_srv("db.lan", "_tarnwick", dns_config{ c.nameserver, 53, 500ms }, [&responses](dns_srv_response&& r) {
      responses.push_back(std::move(r));
    });
    // inside the call, and nothing left for the context to do
    ASSERT_EQ(responses.size(), 1U);
    if (c.parse_error) {
      EXPECT_EQ(responses[0].ec, asio::error::invalid_argument) << responses[0].ec.message();
    } else {
      EXPECT_FALSE(responses[0].ec) << responses[0].ec.message();
    }
    EXPECT_TRUE(responses[0].targets.empty());
    // run() returns the number of handlers it ran; 0 shows that the call left no timer, socket
    // operation or second callback behind.
    EXPECT_EQ(ctx.run(), 0U);
  }
}
} // namespace
