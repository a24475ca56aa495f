// How the end of a bootstrap meets timers that have already expired and a concurrent stop.

#include "scripted_handshake.hxx"
#include "session_harness.hxx"

#include "core/error_codes.hxx"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace tarnwick;

namespace {
// Holds the I/O thread that reads the cluster-map reply for longer than `pause`, as a loaded
// machine may: the handshake deadline expires while that reply is still being handled.
class pause_on_config_reply
{
public:
  explicit pause_on_config_reply(std::chrono::milliseconds pause)
  {
    core::logger::set_custom_logger([pause, paused = std::make_shared<std::atomic_bool>(false)](
                                      std::string_view message, core::logger::level, core::logger::log_location) {
      if (message.find("MCBP recv") != std::string_view::npos &&
          message.find("opcode=0xb5") != std::string_view::npos && !paused->exchange(true)) {
        std::this_thread::sleep_for(pause);
      }
    });
  }
  ~pause_on_config_reply() { core::logger::clear_custom_logger(); }
  pause_on_config_reply(const pause_on_config_reply&) = delete;
  pause_on_config_reply& operator=(const pause_on_config_reply&) = delete;
  pause_on_config_reply(pause_on_config_reply&&) = delete;
  pause_on_config_reply& operator=(pause_on_config_reply&&) = delete;
};

TEST(KvBootstrapNotice, HandshakeDeadlineExpiredAtSuccessLeavesTheConnectionAlone)
{
  // a second thread sees the deadline expire while the first handles the reply
  test::io_thread io{ 2 };
  auto server = test::start_scripted_server(test::scripted_handshake{});
  core::cluster_options options{};
  options.key_value_timeout = std::chrono::milliseconds(200);
  core::io::mcbp_session session("client",
                                 "",
                                 io.ctx(),
                                 test::make_origin("127.0.0.1", server->port(), test::scripted_credentials(), options),
                                 nullptr,
                                 std::string{ "default" });
  {
    const pause_on_config_reply pause{ std::chrono::milliseconds(800) };
    const auto outcome = test::bootstrap_and_wait(session);
    ASSERT_FALSE(outcome.ec) << outcome.ec.message();
  }

  // the NOOP goes out after whatever the expired deadline queued: it travels on the first
  // connection only if that deadline did nothing
  const auto noop = test::noop_round_trip(session);
  EXPECT_FALSE(noop) << noop.message();
  EXPECT_TRUE(session.is_bootstrapped());
  EXPECT_EQ(server->connections(), 1U);
  bool noop_on_first = false;
  for (const auto& f : server->received()) {
    noop_on_first = noop_on_first || (f.opcode == 0x0a && f.connection == 0);
  }
  EXPECT_TRUE(noop_on_first);
  session.stop(retry_reason::do_not_retry);
}

// Stops the session from inside the success report, which comes after the handshake has
// completed and before the owner is told.
class stop_on_success : public core::impl::bootstrap_state_listener
{
public:
  core::io::mcbp_session* session{ nullptr };

  void report_bootstrap_error(const std::string& /* endpoint */, std::error_code /* ec */) override {}
  void report_bootstrap_success(const std::vector<std::string>& /* endpoints */) override
  {
    session->stop(retry_reason::do_not_retry);
  }
  void register_config_listener(std::shared_ptr<core::config_listener> /* listener */) override {}
  void unregister_config_listener(std::shared_ptr<core::config_listener> /* listener */) override {}
};

TEST(KvBootstrapNotice, StopBeforeTheNoticeReportsCancellation)
{
  test::io_thread io{};
  auto server = test::start_scripted_server(test::scripted_handshake{});
  auto listener = std::make_shared<stop_on_success>();
  core::io::mcbp_session session("client",
                                 "",
                                 io.ctx(),
                                 test::make_origin("127.0.0.1", server->port(), test::scripted_credentials()),
                                 listener,
                                 std::string{ "default" });
  listener->session = &session;
  const auto outcome = test::bootstrap_and_wait(session);
  EXPECT_EQ(outcome.ec, errc::common::request_canceled) << outcome.ec.message();
  EXPECT_TRUE(session.is_stopped());
  EXPECT_TRUE(server->wait_closed(0));
}
} // namespace
