// Pre-built packets: routed by key or vbucket, written to the node's session, retried through the
// direct-dispatch retry decision and completed by the request itself exactly once.

#include "core/bucket_impl.hxx"
#include "core/error_codes.hxx"
#include "core/io/kv_command_retry.hxx"
#include "core/logger/logger.hxx"
#include "core/mcbp/codec.hxx"
#include "core/mcbp/queue_request.hxx"
#include "core/mcbp/queue_response.hxx"
#include "core/metrics/meter_wrapper.hxx"
#include "core/metrics/metric_attributes.hxx"
#include "core/packet_retry.hxx"
#include "core/response_handler.hxx"

#include <asio/error.hpp>
#include <asio/steady_timer.hpp>

#include <set>

namespace tarnwick::core {
namespace {
// Hands the session's answer back to the bucket together with the session that gave it, whose
// features decide how its reply decodes.
class direct_response_handler : public response_handler
{
public:
  // The handler shares ownership of the bucket, so a request in flight keeps the bucket alive
  // until its reply has been handled.
  direct_response_handler(std::shared_ptr<bucket_impl> bucket, io::mcbp_session session)
    : bucket_{ std::move(bucket) }
    , session_{ std::move(session) }
  {
  }

  void handle_response(std::shared_ptr<mcbp::queue_request> request,
                       std::error_code error,
                       retry_reason reason,
                       io::mcbp_message&& msg,
                       std::optional<key_value_error_map_info> error_info) override
  {
    bucket_->handle_direct_response(request, error, reason, std::move(msg), error_info, session_);
  }

private:
  std::shared_ptr<bucket_impl> bucket_;
  io::mcbp_session session_;
};

// Stands for the status when the reply did not decode and there is no response to read one from.
constexpr std::uint16_t no_status{ 0xffff };
} // namespace

// Runs anew for every attempt, so a retried request follows whatever map is current by then
// instead of the node it went to before.
std::optional<io::mcbp_session>
bucket_impl::map_request(const std::shared_ptr<mcbp::queue_request>& request)
{
  std::optional<std::size_t> index{};
  {
    const std::scoped_lock lock(config_mutex_);
    if (!config_) {
      return std::nullopt;
    }
    if (request->packet.key.empty()) {
      // Without a key there is nothing to hash, and the vbucket set by the caller is used as it
      // is.
      index = config_->server_by_vbucket(request->packet.vbucket, request->replica_index);
    } else {
      const auto [partition, node] = config_->map_key(request->packet.key, request->replica_index);
      if (node) {
        // Written only once a node is known; a request that cannot be mapped keeps its previous
        // vbucket.
        request->packet.vbucket = partition;
      }
      index = node;
    }
  }
  if (!index) {
    return std::nullopt;
  }
  return find_session_by_index(*index);
}

// Parks the request until the queue is drained. A drain with request_canceled ends it, while any
// other outcome sends it through direct_dispatch from the start, so closing and mapping are
// checked again.
std::error_code
bucket_impl::defer_direct(std::shared_ptr<mcbp::queue_request> request)
{
  return defer_command([self = shared_from_this(), request = std::move(request)](std::error_code ec) mutable {
    if (ec == errc::common::request_canceled) {
      request->cancel(ec);
      return;
    }
    static_cast<void>(self->direct_dispatch(std::move(request)));
  });
}

void
bucket_impl::write_direct(const std::shared_ptr<mcbp::queue_request>& request, io::mcbp_session& session)
{
  // Taken from the session about to be used, on each write: a retry may go to another session,
  // with its own sequence of opaques.
  request->packet.opaque = session.next_opaque();
  // Recorded before the write because handle_direct_response copies these addresses into the
  // response.
  request->set_connection_info({ session.bootstrap_address(), session.bootstrap_hostname(), session.local_address() });
  session.write_and_subscribe(request, std::make_shared<direct_response_handler>(shared_from_this(), session));
}

std::error_code
bucket_impl::route_direct(std::shared_ptr<mcbp::queue_request> request)
{
  auto session = map_request(request);
  // No map entry, no session yet, or a session still without a map: all of these wait in the queue
  // and use up no retry. This is tested before is_stopped, so a session stopped before it had a
  // map also leads to deferral.
  if (!session || !session->has_config()) {
    return defer_direct(std::move(request));
  }
  if (session->is_stopped()) {
    // True means that a timer now owns the next attempt, so the caller is told of success and must
    // not complete the request.
    if (retry_direct_request(request, retry_reason::node_not_available)) {
      return {};
    }
    return errc::common::service_not_available;
  }
  write_direct(request, *session);
  return {};
}

// A closed bucket cancels the request and also returns the error, whereas an error from
// route_direct comes back with the request still uncompleted.
std::error_code
bucket_impl::direct_dispatch(std::shared_ptr<mcbp::queue_request> request)
{
  if (closed_) {
    const auto ec = errc::make_error_code(errc::network::bucket_closed);
    request->cancel(ec);
    return ec;
  }
  if (!configured_) {
    return defer_direct(std::move(request));
  }
  // Set after the configured check, so time spent waiting for the first map stays out of the
  // latency that the meter derives from it.
  request->last_dispatch_time = std::chrono::steady_clock::now();
  // a failure here is the caller's to handle
  return route_direct(std::move(request));
}

// Unlike direct_dispatch, it completes the request itself on failure, since a retry timer has no
// caller to report to.
std::error_code
bucket_impl::direct_re_queue(std::shared_ptr<mcbp::queue_request> request, bool is_retry)
{
  TW_LOG_DEBUG("request being re-queued. opaque={}, opcode={}", request->packet.opaque, request->packet.opcode);
  const auto fail = [&request, is_retry](std::error_code ec) {
    if (!(is_retry && ec == errc::common::request_canceled)) {
      TW_LOG_ERROR("reschedule failed, failing request ({})", ec.message());
    }
    request->try_callback({}, ec);
    return ec;
  };
  if (closed_) {
    return fail(errc::make_error_code(errc::network::bucket_closed));
  }
  // Passes a copy of the pointer: fail refers to request and still needs it if routing is refused.
  if (const auto ec = route_direct(request); ec) {
    return fail(ec);
  }
  return {};
}

void
bucket_impl::handle_direct_response(const std::shared_ptr<mcbp::queue_request>& request,
                                    std::error_code ec,
                                    retry_reason reason,
                                    io::mcbp_message&& msg,
                                    const std::optional<key_value_error_map_info>& error_info,
                                    const io::mcbp_session& session)
{
  std::shared_ptr<mcbp::queue_response> response{};
  {
    const auto features = session.supported_features();
    const mcbp::codec codec{ std::set<protocol::hello_feature>(features.begin(), features.end()) };
    auto decoded = codec.decode_packet(msg.header.data(), msg.body.data(), msg.body.size());
    if (decoded.ec) {
      // An error the session already reported is kept. Only a reply that arrived without one and
      // cannot be decoded becomes protocol_error.
      if (!ec) {
        ec = errc::network::protocol_error;
      }
    } else {
      const auto info = request->get_connection_info();
      response = std::make_shared<mcbp::queue_response>(
        mcbp::queue_response{ std::move(decoded.packet), info.dispatched_from, info.dispatched_to });
    }
  }
  // Placed ahead of the retry decisions, so every attempt that reaches this handler is recorded,
  // including those that are retried afterwards.
  if (meter_ && meter_->records()) {
    meter_->record_value({ service_type::kv,
                           std::string{ protocol::to_string(request->packet.opcode) },
                           ec,
                           name_,
                           request->scope_name,
                           request->collection_name },
                         request->last_dispatch_time);
  }
  // An aborted wait is reported as a timeout and never retried. A request that is not idempotent
  // may have taken effect on the server, so its timeout is ambiguous.
  if (ec == asio::error::operation_aborted) {
    request->try_callback(response,
                          request->idempotent() ? errc::common::unambiguous_timeout : errc::common::ambiguous_timeout);
    return;
  }
  if (ec == errc::common::request_canceled) {
    // A write that is not idempotent goes out again only if the reason allows it; otherwise it
    // could be applied twice.
    if (request->idempotent() || allows_non_idempotent_retry(reason)) {
      // The retry decision needs a real reason, so do_not_retry is replaced by node_not_available
      // for a cancelled request.
      if (retry_direct_request(request,
                               reason == retry_reason::do_not_retry ? retry_reason::node_not_available : reason)) {
        return;
      }
    }
    request->try_callback(response, ec);
    return;
  }
  const std::uint16_t status = response ? static_cast<std::uint16_t>(response->packet.status) : no_status;
  if (status == static_cast<std::uint16_t>(protocol::key_value_status_code::not_my_vbucket)) {
    // Replaces the session's reason; no branch below names this status, so it reaches the retry
    // decision through the last one.
    reason = retry_reason::kv_not_my_vbucket;
  }
  std::optional<retry_reason> retry_for{};
  if (status == no_status && error_info && error_info->has_retry_attribute()) {
    retry_for = retry_reason::kv_error_map_retry_indicated;
  } else if (status == static_cast<std::uint16_t>(protocol::key_value_status_code::locked) &&
             request->packet.opcode != protocol::client_opcode::unlock) {
    // An unlock answered with locked does not come here and is retried only if the session gave a
    // reason of its own.
    retry_for = retry_reason::kv_locked;
  } else if (status == static_cast<std::uint16_t>(protocol::key_value_status_code::temporary_failure)) {
    retry_for = retry_reason::kv_temporary_failure;
  } else if (status == static_cast<std::uint16_t>(protocol::key_value_status_code::sync_write_in_progress)) {
    retry_for = retry_reason::kv_sync_write_in_progress;
  } else if (status == static_cast<std::uint16_t>(protocol::key_value_status_code::sync_write_re_commit_in_progress)) {
    retry_for = retry_reason::kv_sync_write_re_commit_in_progress;
  } else if (reason != retry_reason::do_not_retry) {
    retry_for = reason;
  }
  // When the retry is refused, control falls through and the caller gets the server's reply with
  // the original error.
  if (retry_for && retry_direct_request(request, *retry_for)) {
    return;
  }
  request->try_callback(response, ec);
}

// True hands the request over to the timer: from then on the caller must neither complete nor
// write it. False leaves it untouched.
bool
bucket_impl::retry_direct_request(const std::shared_ptr<mcbp::queue_request>& request, retry_reason reason)
{
  const auto action = packet_retry::should_retry(request, reason);
  if (!action.need_to_retry()) {
    return false;
  }
  auto timer = std::make_shared<asio::steady_timer>(ctx_);
  // Saturates so that a very long delay cannot overflow the time point and end up in the past.
  timer->expires_at(io::kv_command_retry::saturating_expiry(std::chrono::steady_clock::now(), action.duration()));
  timer->async_wait([self = shared_from_this(), request](std::error_code ec) {
    // A cancelled wait sends nothing; whoever cancelled the timer settles the request.
    if (ec == asio::error::operation_aborted) {
      return;
    }
    static_cast<void>(self->direct_re_queue(request, true));
  });
  // The request holds the timer and the timer's handler holds the request, so both live until the
  // wait fires or is cancelled.
  request->set_retry_backoff(std::move(timer));
  return true;
}
} // namespace tarnwick::core
