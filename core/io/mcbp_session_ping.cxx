// Ping, diagnostics, granted features and the collection cache of a key-value session.

#include "core/io/mcbp_session_impl.hxx"

#include "core/error_codes.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/cmd_noop.hxx"
#include "core/utils/deadline.hxx"

#include <asio/error.hpp>
#include <asio/post.hpp>

#include <fmt/core.h>

#include <algorithm>

namespace tarnwick::core::io {
// Sends a no-op request and turns its answer, failure or expiry into a report for the caller, and
// keeps the session's collection ids, granted features and diagnostics readable from other
// threads. A ping ties its request, handler and timer together by one opaque: the timer is stored,
// the request subscribed, then the wait is started on the executor. An expiry goes through cancel,
// so the same handler reports timeouts and answers alike. Shared maps and lists are guarded by
// mutexes, while the default collection id avoids the lock.
void
mcbp_session_impl::ping(std::shared_ptr<diag::ping_reporter> reporter, std::optional<std::chrono::milliseconds> timeout)
{
  const auto info = this->info();
  // Before bootstrap completes nothing is sent and no timer is registered; the reporter gets an
  // error with zero latency, carrying the last bootstrap error's message if there is one.
  if (!bootstrapped_) {
    reporter->report({ service_type::kv,
                       id_,
                       std::chrono::microseconds{ 0 },
                       info->remote_address,
                       info->local_address,
                       diag::ping_state::error,
                       bucket_name_,
                       info->last_bootstrap_error ? info->last_bootstrap_error->message
                                                  : "Bootstrap incomplete, cannot perform ping." });
    return;
  }
  protocol::client_request<protocol::mcbp_noop_request_body> request{};
  const std::uint32_t opaque = next_opaque();
  request.opaque(opaque);
  const auto start = std::chrono::steady_clock::now();
  // Without a timeout from the caller the key-value timeout of the origin applies. The deadline
  // counts from start, so time spent encoding or waiting for the executor uses up part of it.
  const auto deadline = utils::saturating_deadline(start, timeout.value_or(origin_.options().key_value_timeout));
  // The timer is registered before the request can be answered, so the answer's removal always
  // finds it; it starts only once the handler is subscribed, so an expiry (even at once, for a
  // deadline already past) always finds the handler to cancel.
  {
    auto timer = std::make_shared<asio::steady_timer>(executor_);
    std::scoped_lock lock(ping_deadlines_mutex_);
    ping_deadlines_[opaque] = timer;
  }
  // The handler holds a shared pointer to the session, which keeps the session alive for as long
  // as the handler is stored.
  write_and_subscribe(opaque,
                      request.encode_request_packet(false),
                      [self = shared_from_this(), start, opaque, reporter = std::move(reporter)](
                        std::error_code ec,
                        retry_reason reason,
                        io::mcbp_message&& /* msg */,
                        const std::optional<key_value_error_map_info>&) {
                        // Runs for errors as well as answers, so the map entry goes away whichever
                        // way the ping ends.
                        self->finish_ping_deadline(opaque);
                        diag::ping_state state = diag::ping_state::ok;
                        std::optional<std::string> error{};
                        if (ec) {
                          // Both timeout codes become the timeout state; any other error code is
                          // reported as a plain error.
                          state = (ec == errc::common::ambiguous_timeout || ec == errc::common::unambiguous_timeout)
                                    ? diag::ping_state::timeout
                                    : diag::ping_state::error;
                          error = fmt::format("code={}, message={}, reason={}", ec.value(), ec.message(), reason);
                        }
                        // Addresses are read again at completion rather than carried over from the
                        // time of sending.
                        const auto info = self->info();
                        reporter->report({ service_type::kv,
                                           self->id_,
                                           std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now() - start),
                                           info->remote_address,
                                           info->local_address,
                                           state,
                                           self->bucket_name_,
                                           std::move(error) });
                      });
  asio::post(executor_,
             [self = shared_from_this(), opaque, deadline]() { self->start_ping_deadline(opaque, deadline); });
}

void
mcbp_session_impl::start_ping_deadline(std::uint32_t opaque, std::chrono::steady_clock::time_point deadline)
{
  std::shared_ptr<asio::steady_timer> timer{};
  {
    std::scoped_lock lock(ping_deadlines_mutex_);
    auto it = ping_deadlines_.find(opaque);
    if (it == ping_deadlines_.end()) {
      // already answered (or the session stopped)
      return;
    }
    timer = it->second;
  }
  timer->expires_at(deadline);
  timer->async_wait([self = shared_from_this(), opaque](std::error_code ec) {
    // An aborted wait means the timer was cancelled, so there is no expiry to act on.
    if (ec == asio::error::operation_aborted) {
      return;
    }
    self->cancel(opaque, errc::common::unambiguous_timeout, retry_reason::do_not_retry);
  });
}

void
mcbp_session_impl::finish_ping_deadline(std::uint32_t opaque)
{
  // Whoever removes the entry owns the cancellation; a later call for the same opaque finds
  // nothing and returns. The timer is moved out under the lock and cancelled after it is released.
  std::shared_ptr<asio::steady_timer> timer{};
  {
    std::scoped_lock lock(ping_deadlines_mutex_);
    auto it = ping_deadlines_.find(opaque);
    if (it == ping_deadlines_.end()) {
      return;
    }
    timer = std::move(it->second);
    ping_deadlines_.erase(it);
  }
  // the timer is only touched on the executor
  asio::post(executor_, [timer]() { timer->cancel(); });
}

diag::endpoint_diag_info
mcbp_session_impl::diag_info() const
{
  const auto info = this->info();
  diag::endpoint_diag_info result{};
  result.type = service_type::kv;
  result.id = id_;
  // Zero stands for no recorded activity and leaves last_activity unset. Otherwise the value is a
  // steady_clock tick count, turned back into a time point: activity 3 seconds ago gives 3000000
  // microseconds.
  if (const auto last = last_active_.load(); last != 0) {
    const auto then = std::chrono::steady_clock::time_point{ std::chrono::steady_clock::duration{ last } };
    result.last_activity =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - then);
  }
  result.remote = info->remote_address;
  result.local = info->local_address;
  result.state = state_;
  result.bucket = bucket_name_;
  return result;
}

// Gives nullopt for an empty path and for one not cached.
std::optional<std::uint32_t>
mcbp_session_impl::get_collection_uid(const std::string& path) const
{
  if (path.empty()) {
    return std::nullopt;
  }
  if (path == default_collection_path) {
    // The acquire load pairs with the release store in update_collection_uid, so this path takes
    // no mutex.
    return default_collection_uid_.load(std::memory_order_acquire);
  }
  std::scoped_lock lock(collection_cache_mutex_);
  if (auto it = collection_cache_.find(path); it != collection_cache_.end()) {
    return it->second;
  }
  return std::nullopt;
}

void
mcbp_session_impl::update_collection_uid(const std::string& path, std::uint32_t uid)
{
  // A stopped session accepts no new ids, and an empty path is never stored, matching the lookup.
  if (stopped_ || path.empty()) {
    return;
  }
  if (path == default_collection_path) {
    default_collection_uid_.store(uid, std::memory_order_release);
    return;
  }
  std::scoped_lock lock(collection_cache_mutex_);
  // Inserts the path or overwrites the id it had, so the latest update wins.
  collection_cache_[path] = uid;
}

std::vector<protocol::hello_feature>
mcbp_session_impl::supported_features() const
{
  std::scoped_lock lock(config_mutex_);
  // The list is copied while the lock is held, so the caller's vector is unaffected by later
  // updates.
  return *supported_features_;
}

void
mcbp_session_impl::set_supported_features(std::vector<protocol::hello_feature> features)
{
  // Must come before the move below, which empties features.
  granted_features_.store(features);
  // The new list is built before locking and is const once published; an update replaces the
  // pointer and never edits the list, so readers holding the old one can go on using it.
  auto list = std::make_shared<const std::vector<protocol::hello_feature>>(std::move(features));
  std::scoped_lock lock(config_mutex_);
  supported_features_ = std::move(list);
}

bool
mcbp_session_impl::supports_feature(protocol::hello_feature feature) const
{
  // Features that fit the compact set are answered from it without locking; the rest need a search
  // of the full list.
  if (mcbp_granted_features::fits(feature)) {
    return granted_features_.contains(feature);
  }
  std::shared_ptr<const std::vector<protocol::hello_feature>> features{};
  {
    std::scoped_lock lock(config_mutex_);
    // Copying the pointer keeps this list alive, so the search can run after the lock is released.
    features = supported_features_;
  }
  return std::find(features->begin(), features->end(), feature) != features->end();
}
} // namespace tarnwick::core::io
