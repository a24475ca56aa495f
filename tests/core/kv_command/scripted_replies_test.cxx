#include "../kv_session/scripted_handshake.hxx"
#include "command_harness.hxx"

#include "core/error_codes.hxx"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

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

// Such a reply is refused before its status is read: a status that would ask for another attempt
// (or a new cluster map, or a collection lookup) does not make the command send again.
TEST(KvCommandReplyMismatch, WrongOpcodeWithARetryingStatusIsNotRetried)
{
  for (const std::uint16_t status : { 0x86, 0x07, 0x09, 0x0d, 0x88, 0xa2 }) {
    SCOPED_TRACE(status);
    test::io_thread io{};
    std::atomic_int noops{ 0 };
    const test::scripted_handshake handshake{};
    auto server = test::start_scripted_server(
      handshake, [&noops, status](const test::scripted_kv_server::frame& request) -> std::optional<test::bytes> {
        if (request.opcode != 0x0a) {
          return std::nullopt;
        }
        noops.fetch_add(1);
        auto as_get = request;
        as_get.opcode = 0x00;
        return test::scripted_kv_server::reply(as_get, status);
      });
    auto session = test::scripted_session(io.ctx(), *server);
    ASSERT_FALSE(test::bootstrap_and_wait(session).ec);
    auto manager = std::make_shared<single_session_manager>(session);

    noop_request<true> request{};
    request.timeout = std::chrono::seconds(2);
    const auto ctx = run(io.ctx(), manager, request).ctx;
    EXPECT_EQ(ctx.ec(), errc::network::protocol_error);
    EXPECT_EQ(ctx.retry_attempts(), 0U);
    EXPECT_FALSE(ctx.status_code().has_value());
    EXPECT_EQ(noops.load(), 1);
    session.stop(retry_reason::do_not_retry);
  }
}
} // namespace

namespace {
// The error map of a server that names a status unknown to the client as one to retry at once.
test::bytes
error_map_reply(const test::scripted_kv_server::frame& request)
{
  return test::scripted_kv_server::reply(
    request,
    0,
    test::from_text(R"({"version":2,"revision":1,"errors":{)"
                    R"("1":{"name":"KEY_ENOENT","desc":"Not Found","attrs":["item-only"]},)"
                    R"("7f":{"name":"SOON","desc":"ask again","attrs":["retry-now","temp"]}}})"),
    false,
    0x01);
}

// A failed reply's context carries the server's status, its error-map entry and its error
// details, and the retries that came before it.
TEST(KvCommandErrorContext, FailedReplyCarriesEveryField)
{
  test::io_thread io{};
  std::atomic_int noops{ 0 };
  const test::scripted_handshake handshake{};
  auto server = test::start_scripted_server(
    handshake, [&noops](const test::scripted_kv_server::frame& request) -> std::optional<test::bytes> {
      if (request.opcode == 0xfe) {
        return error_map_reply(request);
      }
      if (request.opcode != 0x0a) {
        return std::nullopt;
      }
      // first a status only the error map knows, then not found with details
      if (noops.fetch_add(1) == 0) {
        return test::scripted_kv_server::reply(request, 0x7f);
      }
      return test::scripted_kv_server::reply(
        request, 0x01, test::from_text(R"({"error":{"ref":"ref-9","context":"no such thing"}})"), false, 0x01);
    });
  auto session = test::scripted_session(io.ctx(), *server);
  ASSERT_FALSE(test::bootstrap_and_wait(session).ec);
  auto manager = std::make_shared<single_session_manager>(session);

  const auto ctx = run(io.ctx(), manager, noop_request<true>{}).ctx;
  EXPECT_TRUE(ctx.ec());
  ASSERT_TRUE(ctx.status_code().has_value());
  EXPECT_EQ(*ctx.status_code(), core::protocol::key_value_status_code::not_found);
  EXPECT_NE(ctx.opaque(), 0U);
  EXPECT_EQ(ctx.operation_id().substr(0, 3), "0a/");
  EXPECT_EQ(ctx.retry_attempts(), 1U);
  EXPECT_EQ(ctx.retry_reasons(), std::set<retry_reason>{ retry_reason::kv_error_map_retry_indicated });
  EXPECT_EQ(ctx.last_dispatched_to(), session.bootstrap_address());
  EXPECT_EQ(ctx.last_dispatched_from(), session.local_address());
  ASSERT_TRUE(ctx.error_map_info().has_value());
  EXPECT_EQ(ctx.error_map_info()->code, 0x01);
  EXPECT_EQ(ctx.error_map_info()->name, "KEY_ENOENT");
  ASSERT_TRUE(ctx.extended_error_info().has_value());
  EXPECT_EQ(ctx.extended_error_info()->reference, "ref-9");
  EXPECT_EQ(ctx.extended_error_info()->context, "no such thing");
  EXPECT_EQ(noops.load(), 2);
  session.stop(retry_reason::do_not_retry);
}
} // namespace
