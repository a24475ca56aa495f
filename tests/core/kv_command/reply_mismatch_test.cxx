#include "../kv_session/scripted_handshake.hxx"
#include "command_harness.hxx"

#include "core/error_codes.hxx"

#include <gtest/gtest.h>

#include <memory>

using namespace tarnwick;
using tarnwick::test::kv_command::noop_request;
using tarnwick::test::kv_command::run;
using tarnwick::test::kv_command::single_session_manager;

namespace {
// A reply under the request's opaque that is not a reply to its opcode ends that command with a
// protocol error; the session and the I/O thread go on.
TEST(KvCommandReplyMismatch, WrongOpcodeIsAProtocolErrorForThatCommand)
{
  test::io_thread io{};
  std::atomic_bool mismatch{ true };
  const test::scripted_handshake handshake{};
  auto server = test::start_scripted_server(
    handshake, [&mismatch](const test::scripted_kv_server::frame& request) -> std::optional<test::bytes> {
      if (request.opcode != 0x0a || !mismatch) {
        return std::nullopt;
      }
      auto as_get = request;
      as_get.opcode = 0x00;
      return test::scripted_kv_server::reply(as_get, 0);
    });
  auto session = test::scripted_session(io.ctx(), *server);
  ASSERT_FALSE(test::bootstrap_and_wait(session).ec);
  auto manager = std::make_shared<single_session_manager>(session);

  const auto ctx = run(io.ctx(), manager, noop_request<true>{}).ctx;
  EXPECT_EQ(ctx.ec(), errc::network::protocol_error);
  EXPECT_FALSE(ctx.status_code().has_value());
  EXPECT_NE(ctx.opaque(), 0U);

  mismatch = false;
  EXPECT_FALSE(run(io.ctx(), manager, noop_request<true>{}).ctx.ec());
  session.stop(retry_reason::do_not_retry);
}
} // namespace
