#include "core/io/config_poll.hxx"

#include "core/logger/logger.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/cmd_get_cluster_config.hxx"
#include "core/utils/deadline.hxx"

#include <asio/error.hpp>

namespace tarnwick::core::io {
config_poll_timer::config_poll_timer(asio::io_context& ctx)
  : timer_{ ctx }
{
  timer_.expires_at(std::chrono::steady_clock::time_point{});
}

bool
config_poll_timer::due()
{
  const std::scoped_lock lock(mutex_);
  return std::chrono::steady_clock::now() >= timer_.expiry();
}

void
config_poll_timer::schedule(std::chrono::milliseconds interval,
                            const std::atomic_bool& closed,
                            utils::movable_function<void(std::error_code)>&& tick)
{
  const std::scoped_lock lock(mutex_);
  if (closed) {
    return;
  }
  timer_.expires_at(utils::saturating_deadline(interval));
  timer_.async_wait([tick = std::move(tick)](std::error_code ec) mutable {
    if (ec != asio::error::operation_aborted) {
      tick(ec);
    }
  });
}

void
config_poll_timer::cancel()
{
  const std::scoped_lock lock(mutex_);
  timer_.cancel();
}

std::optional<mcbp_session>
choose_poll_session(const std::string& log_prefix,
                    std::chrono::milliseconds interval,
                    std::size_t count,
                    std::atomic<std::uint64_t>& cursor,
                    const std::function<std::optional<mcbp_session>(std::size_t)>& candidate)
{
  std::optional<mcbp_session> chosen{};
  if (count == 0) {
    TW_LOG_WARNING(
      "{} unable to find connected session (sessions_ is empty), retry in {}ms", log_prefix, interval.count());
    return chosen;
  }
  const auto start = cursor.fetch_add(1);
  auto k = start;
  do {
    if (auto session = candidate(static_cast<std::size_t>(k % count)); session) {
      chosen = std::move(session);
    }
    k = cursor.fetch_add(1);
  } while (k % count != start % count);
  if (!chosen) {
    TW_LOG_WARNING(
      "{} unable to find connected session with GCCCP support, retry in {}ms", log_prefix, interval.count());
  }
  return chosen;
}

void
request_cluster_config(mcbp_session& session)
{
  protocol::client_request<protocol::get_cluster_config_request_body> request{};
  request.opaque(session.next_opaque());
  session.write_and_flush(request.encode_request_packet());
}
} // namespace tarnwick::core::io
