// What a bootstrap that fails on the connection itself leaves as the session's error: a node that
// answers in another protocol, one that ends the connection during the handshake, one that
// refuses every connection. Each is told in the core's own code, naming the node, with the
// socket's own words where it had any.

#include "scripted_handshake.hxx"
#include "session_harness.hxx"

#include "core/error_codes.hxx"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tarnwick;
using test::bytes;
using test::cluster_control;
using test::scripted_kv_server;

namespace {
// An HTTP server on the key-value port and a peer that sends zeros answer the HELLO so: the
// handshake ends at once, with the node's address and no reconnect (a frame announcing a body
// beyond any frame is in the handshake order table).
TEST(KvBootstrapFailure, NodeAnsweringInAnotherProtocolIsAProtocolErrorNamingIt)
{
  struct row
  {
    const char* name;
    bytes answer;
  };
  const std::vector<row> rows{
    { "HTTP server", test::from_text("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n") },
    { "zeros", bytes(24, std::byte{ 0 }) },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    test::io_thread io{};
    scripted_kv_server server{ [&r](const scripted_kv_server::frame& request) {
      return request.opcode == 0x1f ? r.answer : bytes{};
    } };
    auto session = test::scripted_session(io.ctx(), server);
    const auto outcome = test::bootstrap_and_wait(session);
    EXPECT_EQ(outcome.ec, errc::network::protocol_error) << outcome.ec.message();
    const auto last = session.last_bootstrap_error();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->ec, errc::network::protocol_error) << last->ec.message();
    const auto port = std::to_string(server.port());
    EXPECT_EQ(last->message, "127.0.0.1:" + port + " did not answer in the key-value protocol");
    EXPECT_EQ(last->host, std::optional<std::string>{ "127.0.0.1" });
    EXPECT_EQ(last->port, std::optional<std::string>{ port });
    // the session gave up on the node instead of connecting again: it stops on the I/O thread
    // right after the outcome's callback, which the wait above may see first
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!session.is_stopped() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(session.is_stopped());
    EXPECT_TRUE(server.wait_closed(0));
    EXPECT_EQ(server.connections(), 1U);
  }
}

class KvBootstrapConnectionFailure : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { cluster_ = std::make_unique<test::test_cluster>(test::test_cluster_options{ 1 }); }
  static void TearDownTestSuite() { cluster_.reset(); }
  void SetUp() override { cluster_control(cluster_->control_url(), "reset"); }

  // A session that gives up after a second, with the last error of its attempts.
  static core::io::mcbp_session make_session(asio::io_context& ctx, std::uint16_t port)
  {
    core::cluster_options options{};
    options.bootstrap_timeout = std::chrono::milliseconds{ 1000 };
    return {
      "client", "", ctx, test::make_origin("127.0.0.1", port, test::credentials_of(*cluster_), options), nullptr
    };
  }

  static std::unique_ptr<test::test_cluster> cluster_;
  test::io_thread io_{};
};
std::unique_ptr<test::test_cluster> KvBootstrapConnectionFailure::cluster_{};

TEST_F(KvBootstrapConnectionFailure, NodeEndingEveryHandshakeIsEndOfStreamWithTheSocketsWords)
{
  cluster_control(
    cluster_->control_url(), "setKvRules", { { "rules", { { { "opcode", 0x1f }, { "close", true } } } } });
  const auto port = cluster_->port(0, "kv");
  auto session = make_session(io_.ctx(), port);
  const auto outcome = test::bootstrap_and_wait(session);
  EXPECT_EQ(outcome.ec, errc::common::unambiguous_timeout) << outcome.ec.message();
  const auto last = session.last_bootstrap_error();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->ec, errc::network::end_of_stream) << last->ec.message();
  const auto said = "the connection to 127.0.0.1:" + std::to_string(port) + " ended during the bootstrap: ";
  ASSERT_EQ(last->message.rfind(said, 0), 0U) << last->message;
  // an end of file, or a reset when the node closed before it read everything sent
  EXPECT_NE(last->message.size(), said.size()) << last->message;
  EXPECT_EQ(last->port, std::optional<std::string>{ std::to_string(port) });
  session.stop(retry_reason::do_not_retry);
}

TEST_F(KvBootstrapConnectionFailure, RefusedConnectionsSayTheyWereRefused)
{
  const auto port = cluster_->description().at("fixtures").at("refusedPort").get<std::uint16_t>();
  auto session = make_session(io_.ctx(), port);
  const auto outcome = test::bootstrap_and_wait(session);
  EXPECT_EQ(outcome.ec, errc::common::unambiguous_timeout) << outcome.ec.message();
  const auto last = session.last_bootstrap_error();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->ec, errc::network::no_endpoints_left) << last->ec.message();
  EXPECT_EQ(last->message,
            "no more endpoints left to connect to \"127.0.0.1:" + std::to_string(port) +
              "\", will try another address (last failure: Connection refused)");
  session.stop(retry_reason::do_not_retry);
}
} // namespace
