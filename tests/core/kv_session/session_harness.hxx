#pragma once

// A running I/O context and helpers to open key-value sessions against the test cluster.

#include "../../support/io_thread.hxx"
#include "../../support/log_capture.hxx"
#include "../../support/test_cluster.hxx"
#include "cluster_control.hxx"

#include "core/error_codes.hxx"
#include "core/io/mcbp_session.hxx"
#include "core/logger/logger.hxx"
#include "core/origin.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/cmd_noop.hxx"

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick::test {
struct bootstrap_outcome
{
  std::error_code ec{};
  core::topology::configuration config{};
};

inline core::origin
make_origin(const std::string& host,
            std::uint16_t port,
            core::cluster_credentials credentials,
            core::cluster_options options = {})
{
  return core::origin{ std::move(credentials), host, port, std::move(options) };
}

inline core::cluster_credentials
credentials_of(const test_cluster& cluster, std::optional<std::vector<std::string>> mechanisms = {})
{
  core::cluster_credentials credentials{};
  credentials.username = cluster.username();
  credentials.password = cluster.password();
  credentials.allowed_sasl_mechanisms = std::move(mechanisms);
  return credentials;
}

// Runs bootstrap and waits for its outcome.
inline bootstrap_outcome
bootstrap_and_wait(core::io::mcbp_session& session, bool retry_on_bucket_not_found = false)
{
  auto promise = std::make_shared<std::promise<bootstrap_outcome>>();
  auto future = promise->get_future();
  session.bootstrap(
    [promise](std::error_code ec, const core::topology::configuration& config) {
      promise->set_value({ ec, config });
    },
    retry_on_bucket_not_found);
  return future.get();
}

// A session on `node` that selected `bucket`, bootstrapped (a failed test when it could not be).
inline core::io::mcbp_session
open_bucket_session(asio::io_context& ctx,
                    const test_cluster& cluster,
                    const std::string& bucket = "default",
                    std::size_t node = 0)
{
  core::io::mcbp_session session(
    "client", "", ctx, make_origin("127.0.0.1", cluster.port(node, "kv"), credentials_of(cluster)), nullptr, bucket);
  const auto outcome = bootstrap_and_wait(session);
  EXPECT_FALSE(outcome.ec) << outcome.ec.message();
  return session;
}

inline std::vector<std::byte>
noop_frame(std::uint32_t opaque)
{
  core::protocol::client_request<core::protocol::mcbp_noop_request_body> request{};
  request.opaque(opaque);
  return request.encode_request_packet();
}

// Sends one NOOP and waits for its handler; unambiguous_timeout when it has not run in 10 s.
inline std::error_code
noop_round_trip(core::io::mcbp_session& session)
{
  auto promise = std::make_shared<std::promise<std::error_code>>();
  auto future = promise->get_future();
  const auto opaque = session.next_opaque();
  session.write_and_subscribe(
    opaque, noop_frame(opaque), [promise](std::error_code ec, auto, core::io::mcbp_message&&, auto) {
      promise->set_value(ec);
    });
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    return errc::common::unambiguous_timeout;
  }
  return future.get();
}

// Writes one frame under `opaque` and waits for its reply: the session's error and the message;
// unambiguous_timeout and no message when nothing came in 10 s.
inline std::pair<std::error_code, core::io::mcbp_message>
round_trip(core::io::mcbp_session& session, std::uint32_t opaque, std::vector<std::byte> frame)
{
  auto promise = std::make_shared<std::promise<std::pair<std::error_code, core::io::mcbp_message>>>();
  auto future = promise->get_future();
  session.write_and_subscribe(
    opaque, std::move(frame), [promise](std::error_code ec, auto, core::io::mcbp_message&& msg, auto) {
      promise->set_value({ ec, std::move(msg) });
    });
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    return { errc::common::unambiguous_timeout, {} };
  }
  return future.get();
}

// Live key-value connections of node 0 (plain and TLS), as the cluster counts them; waits until
// it reaches `expected` (closing happens on the I/O thread after stop returns).
inline int
wait_for_live_kv_connections(const test_cluster& cluster, int expected)
{
  int live = -1;
  for (int attempt = 0; attempt < 500; ++attempt) {
    const auto stats = cluster_control(cluster.control_url(), "stats");
    const auto& counts = stats.at("liveConnections").at(0);
    live = counts.value("kv", 0) + counts.value("kvSSL", 0);
    if (live == expected) {
      return live;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return live;
}
} // namespace tarnwick::test
