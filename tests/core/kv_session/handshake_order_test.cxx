/*
 * Runs session bootstraps against a scripted server and checks how they end when replies come
 * early, unasked for, refused or in either response magic. A test can give the server an answer
 * function that sees each request: returned bytes are sent as they are, empty bytes keep the
 * server silent, and std::nullopt leaves the request to the normal handshake script. The outcome,
 * the state of the connection and, in some tests, the captured log are checked before the session
 * is stopped.
 */
#include "scripted_handshake.hxx"
#include "session_harness.hxx"

#include "core/error_codes.hxx"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace tarnwick;
using test::bytes;
using test::concat;
using test::scripted_kv_server;

namespace {
using frame = scripted_kv_server::frame;

// Sets no user name or password, so the session has no SASL login to run; rows below rely on that
// when they send it SASL replies.
core::cluster_credentials
certificate_credentials()
{
  core::cluster_credentials credentials{};
  credentials.certificate_path = "client.pem";
  credentials.key_path = "client.key";
  return credentials;
}

// Builds a reply to a request that the session may never have sent, by inventing one with just the
// opcode and opaque that the reply should echo.
bytes
reply_with(std::uint8_t opcode, std::uint32_t opaque, std::uint16_t status)
{
  frame request{};
  request.opcode = opcode;
  request.opaque = opaque;
  return scripted_kv_server::reply(request, status);
}

TEST(KvHandshakeOrder, RepliesOutOfOrderOrNeverAskedForFailTheBootstrap)
{
  const test::scripted_handshake handshake{};
  // answers the HELLO with its reply followed by `extra`, and nothing else
  auto after_hello = [handshake](std::function<bytes(const frame&)> extra) {
    // Both captures are copies, because the returned function is called after after_hello has
    // ended and its parameter is gone.
    return [handshake, extra](const frame& request) -> std::optional<bytes> {
      if (request.opcode == 0x1f) {
        return concat({ handshake.hello_reply(request), extra(request) });
      }
      return bytes{};
    };
  };
  struct row
  {
    const char* name;
    bool certificate;
    std::function<std::optional<bytes>(const frame&)> answer;
    std::error_code expected;
  };
  // Replies that would skip authentication end in authentication_failure; unrequested, repeated or
  // malformed ones end in protocol_error. The added offsets give the extra reply an opaque other
  // than the HELLO's own: with a HELLO opaque of 5, the rows use 8 with a password and 6 with a
  // certificate.
  const std::vector<row> rows{
    { "cluster map without authentication",
      false,
      after_hello([handshake](const frame& hello) { return handshake.config_reply(hello.opaque + 3); }),
      errc::common::authentication_failure },
    { "error map before authentication",
      false,
      after_hello([](const frame& hello) { return reply_with(0xfe, hello.opaque + 3, 0); }),
      errc::common::authentication_failure },
    { "bucket selected before authentication",
      false,
      after_hello([](const frame& hello) { return reply_with(0x89, hello.opaque + 3, 0); }),
      errc::common::authentication_failure },
    { "certificate session, cluster map without HELLO reply",
      true,
      [handshake](const frame& hello) -> std::optional<bytes> { return handshake.config_reply(hello.opaque + 1); },
      errc::common::authentication_failure },
    { "authentication answered before HELLO",
      false,
      [](const frame& request) -> std::optional<bytes> {
        // The HELLO stays unanswered here. The row works because the session sends its login
        // request without waiting for the HELLO reply.
        if (request.opcode == 0x21) {
          return scripted_kv_server::reply(request, 0);
        }
        return bytes{};
      },
      errc::common::authentication_failure },
    { "reply never asked for",
      false,
      after_hello([](const frame&) { return reply_with(0x0a, 0xdead, 0); }),
      errc::network::protocol_error },
    { "HELLO answered twice",
      false,
      after_hello([handshake](const frame& hello) { return handshake.hello_reply(hello); }),
      errc::network::protocol_error },
    { "auth continue to a certificate session",
      true,
      after_hello([](const frame& hello) { return reply_with(0x21, hello.opaque + 1, 0x21); }),
      errc::network::protocol_error },
    { "HELLO reply announcing a 4 GiB body",
      false,
      [](const frame& request) -> std::optional<bytes> {
        if (request.opcode != 0x1f) {
          return bytes{};
        }
        test::raw_frame huge{ 0x81, 0x1f };
        huge.opaque = request.opaque;
        // Announces 4294967295 bytes although no value is set, so a session that waited for the
        // rest would wait in vain.
        huge.body_length = 0xffffffffU;
        return huge.encode();
      },
      // the session drops the connection at once instead of buffering what it announces, and
      // says that the node broke the protocol
      errc::network::protocol_error },
    { "SASL step reply to a certificate session",
      true,
      after_hello([](const frame& hello) { return reply_with(0x22, hello.opaque + 1, 0); }),
      errc::network::protocol_error },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    test::io_thread io{};
    auto server = test::start_scripted_server(handshake, r.answer);
    core::cluster_options options{};
    // A session that kept waiting would end in a timeout, which is not the error any row expects.
    options.bootstrap_timeout = std::chrono::seconds(10);
    options.key_value_timeout = std::chrono::seconds(10);
    core::io::mcbp_session session(
      "client",
      "",
      io.ctx(),
      test::make_origin(
        "127.0.0.1", server->port(), r.certificate ? certificate_credentials() : test::scripted_credentials(), options),
      nullptr,
      std::string{ "default" });
    const auto outcome = test::bootstrap_and_wait(session);
    EXPECT_EQ(outcome.ec, r.expected) << outcome.ec.message();
    EXPECT_FALSE(session.is_bootstrapped());
    // Checked before stop, so the close must come from the session's handling of the bad reply and
    // not from the shutdown.
    EXPECT_TRUE(server->wait_closed(0)) << "the connection stays open";
    // A single connection shows that the session did not reconnect and try again.
    EXPECT_EQ(server->connections(), 1U);
    session.stop(retry_reason::do_not_retry);
  }
}

TEST(KvHandshakeOrder, EveryStepAcceptsBothResponseMagics)
{
  for (const bool alt_magic : { false, true }) {
    SCOPED_TRACE(alt_magic ? "0x18" : "0x81");
    test::io_thread io{};
    test::scripted_handshake handshake{};
    handshake.alt_magic = alt_magic;
    auto server = test::start_scripted_server(handshake);
    core::io::mcbp_session session("client",
                                   "",
                                   io.ctx(),
                                   test::make_origin("127.0.0.1", server->port(), test::scripted_credentials()),
                                   nullptr,
                                   std::string{ "default" });
    const auto outcome = test::bootstrap_and_wait(session);
    ASSERT_FALSE(outcome.ec) << outcome.ec.message();
    EXPECT_TRUE(session.is_bootstrapped());
    EXPECT_TRUE(session.supports_feature(core::protocol::hello_feature::tracing));
    EXPECT_EQ(outcome.config.rev, std::optional<std::int64_t>{ 1 });
    // The name comes from the error map fetched during the handshake, so this shows that its reply
    // was decoded in this magic too.
    const auto error_info = session.decode_error_code(0x86);
    ASSERT_TRUE(error_info.has_value());
    EXPECT_EQ(error_info->name, "ETMPFAIL");
    const auto noop = test::noop_round_trip(session);
    EXPECT_FALSE(noop) << noop.message();

    std::vector<std::uint8_t> opcodes;
    for (const auto& f : server->received()) {
      opcodes.push_back(f.opcode);
    }
    // The order is HELLO, SASL mechanism list, SASL auth, error map, bucket selection, cluster
    // map, and then the noop sent above. The match is exact, so adding or moving a handshake step
    // means changing this list.
    EXPECT_EQ(opcodes, (std::vector<std::uint8_t>{ 0x1f, 0x20, 0x21, 0xfe, 0x89, 0xb5, 0x0a }));
    session.stop(retry_reason::do_not_retry);
  }
}
TEST(KvHandshakeOrder, FailuresWithAnErrorBodyInBothResponseMagics)
{
  struct row
  {
    const char* name;
    std::uint8_t opcode;
    std::uint16_t status;
    std::error_code expected;
    // a login step's reply is logged by its request and status alone
    bool context_logged;
  };
  // The step decides what a status means: 0x04 is bucket_not_found for the bucket selection but
  // protocol_error for either map. In the first row 0x20 is both the opcode and the status.
  const std::vector<row> rows{
    { "list mechanisms refused", 0x20, 0x20, errc::common::authentication_failure, false },
    { "authentication refused", 0x21, 0x20, errc::common::authentication_failure, false },
    { "error map refused", 0xfe, 0x04, errc::network::protocol_error, true },
    { "bucket refused", 0x89, 0x04, errc::common::bucket_not_found, true },
    { "cluster map refused", 0xb5, 0x04, errc::network::protocol_error, true },
  };
  for (const bool alt_magic : { false, true }) {
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string{ r.name } + (alt_magic ? " 0x18" : " 0x81"));
      test::io_thread io{};
      test::scripted_handshake handshake{};
      handshake.alt_magic = alt_magic;
      auto server =
        test::start_scripted_server(handshake, [r, alt_magic](const frame& request) -> std::optional<bytes> {
          // Steps before the refused one succeed as usual, so the bootstrap gets as far as the
          // step under test.
          if (request.opcode != r.opcode) {
            return std::nullopt;
          }
          return scripted_kv_server::reply(
            request,
            r.status,
            test::from_text(R"({"error":{"context":"refused by the script","ref":"8b1f0c2e"}})"),
            alt_magic,
            0x01);
        });
      core::io::mcbp_session session("client",
                                     "",
                                     io.ctx(),
                                     test::make_origin("127.0.0.1", server->port(), test::scripted_credentials()),
                                     nullptr,
                                     std::string{ "default" });
      // Must exist before the bootstrap starts, since the lines it looks for are written during
      // it.
      const test::log_capture logs;
      const auto outcome = test::bootstrap_and_wait(session);
      EXPECT_EQ(outcome.ec, r.expected) << outcome.ec.message();
      // the server's context is read from the error body and logged with the failure, but for a
      // login step, which is logged by its request and status alone
      EXPECT_EQ(logs.contains("refused by the script"), r.context_logged);
      // Each row expects exactly one of the two phrases in the log.
      EXPECT_EQ(logs.contains("during the bootstrap"), !r.context_logged);
      EXPECT_TRUE(server->wait_closed(0));
      session.stop(retry_reason::do_not_retry);
    }
  }
}
} // namespace

namespace {
TEST(KvHandshakeOrder, AFrameOfAnotherMagicIsLoggedWithoutItsBody)
{
  // a request frame where a reply belongs, after the HELLO reply: passed over, its header logged
  // and its body by size alone, since it may stand where a login step's reply does
  const test::scripted_handshake handshake{};
  test::raw_frame stray{ 0x80, 0x21 };
  // These 19 characters give the size expected in the log below.
  stray.value = test::from_text("whisper-of-the-body");
  const auto stray_bytes = stray.encode();
  // The stray frame and the HELLO reply share one buffer, so the session must skip exactly the
  // stray header and its 19 bytes to find the real reply.
  auto server = test::start_scripted_server(handshake, [handshake, stray_bytes](const frame& request) {
    return request.opcode == 0x1f ? std::optional<bytes>{ concat({ stray_bytes, handshake.hello_reply(request) }) }
                                  : std::nullopt;
  });
  test::io_thread io{};
  auto session = test::scripted_session(io.ctx(), *server);
  const test::log_capture logs;
  const auto outcome = test::bootstrap_and_wait(session);
  EXPECT_FALSE(outcome.ec) << outcome.ec.message();
  EXPECT_TRUE(logs.contains("unexpected magic")) << "the stray frame was not logged at all";
  EXPECT_TRUE(logs.contains("body of 19 bytes"));
  // "whisper" in hex, as the log would write the body's bytes
  EXPECT_FALSE(logs.contains("77 68 69 73 70 65 72"));
  // The unspaced form covers the first six bytes, whispe, which is enough to catch the whole word.
  EXPECT_FALSE(logs.contains("776869737065"));
  EXPECT_FALSE(logs.contains("whisper"));
  session.stop(retry_reason::do_not_retry);
}
} // namespace
