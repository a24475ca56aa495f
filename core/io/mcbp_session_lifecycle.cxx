// Construction, connecting, retries, deadlines and stop of a key-value session.

#include "core/io/mcbp_session_impl.hxx"

#include "core/error_codes.hxx"
#include "core/impl/bootstrap_failure.hxx"
#include "core/io/mcbp_bootstrap_handler.hxx"
#include "core/io/mcbp_message_handler.hxx"
#include "core/io/plain_stream_impl.hxx"
#include "core/io/tls_stream_impl.hxx"
#include "core/io/tls_verify_error.hxx"
#include "core/logger/logger.hxx"
#include "core/mcbp/queue_request.hxx"
#include "core/utils/deadline.hxx"
#include "core/utils/shown_text.hxx"
#include "core/utils/uuid.hxx"

#include <asio/error.hpp>
#include <asio/post.hpp>

#include <fmt/core.h>

#include <charconv>
#include <set>

namespace tarnwick::core::io {
namespace {
// An IPv6 address has colons of its own, so it is put in brackets; without them the port could not
// be told from the address's last group. The result goes into the snapshot's remote_address and
// local_address.
std::string
address_text(const asio::ip::address& address, std::uint16_t port)
{
  if (address.is_v6()) {
    return fmt::format("[{}]:{}", address.to_string(), port);
  }
  return fmt::format("{}:{}", address.to_string(), port);
}

// The codec takes a set while the session keeps the features as a list; a feature listed twice
// counts once here.
std::set<protocol::hello_feature>
feature_set(const std::vector<protocol::hello_feature>& features)
{
  return { features.begin(), features.end() };
}

// The pause before the bootstrap list is walked again from its start, used both when the list is
// exhausted and when the bootstrap deadline passes with a subscriber present. Without it, a list
// whose nodes all fail at once would be retried in a tight loop.
constexpr std::chrono::milliseconds restart_backoff{ 500 };
} // namespace

// Plain-socket variant: it differs from the TLS one only in the stream it makes, and all other
// set-up is left to the constructor that takes a stream.
mcbp_session_impl::mcbp_session_impl(std::string client_id,
                                     std::string node_uuid,
                                     asio::io_context& ctx,
                                     origin origin,
                                     std::shared_ptr<impl::bootstrap_state_listener> state_listener,
                                     std::optional<std::string> bucket_name,
                                     std::vector<protocol::hello_feature> known_features)
  : mcbp_session_impl(std::move(client_id),
                      std::move(node_uuid),
                      ctx,
                      std::make_shared<plain_stream_impl>(ctx),
                      std::move(origin),
                      std::move(state_listener),
                      std::move(bucket_name),
                      std::move(known_features))
{
}

// TLS variant: the TLS context goes to the stream alone. The rest of the session asks the stream
// whether it is TLS instead of remembering which constructor ran.
mcbp_session_impl::mcbp_session_impl(std::string client_id,
                                     std::string node_uuid,
                                     asio::io_context& ctx,
                                     asio::ssl::context& tls,
                                     origin origin,
                                     std::shared_ptr<impl::bootstrap_state_listener> state_listener,
                                     std::optional<std::string> bucket_name,
                                     std::vector<protocol::hello_feature> known_features)
  : mcbp_session_impl(std::move(client_id),
                      std::move(node_uuid),
                      ctx,
                      std::make_shared<tls_stream_impl>(ctx, tls),
                      std::move(origin),
                      std::move(state_listener),
                      std::move(bucket_name),
                      std::move(known_features))
{
}

// The strand of the stream becomes the session's executor, and the resolver and the timers are
// built on it, so their completions run one at a time with the stream's. The initialisers of
// executor_ and is_tls_ read the stream_ member, the parameter being moved from by then, so
// stream_ has to stay declared ahead of both.
mcbp_session_impl::mcbp_session_impl(std::string client_id,
                                     std::string node_uuid,
                                     asio::io_context& ctx,
                                     std::shared_ptr<stream_impl> stream,
                                     origin origin,
                                     std::shared_ptr<impl::bootstrap_state_listener> state_listener,
                                     std::optional<std::string> bucket_name,
                                     std::vector<protocol::hello_feature> known_features)
  : client_id_{ std::move(client_id) }
  , id_{ uuid::to_string(uuid::random()) }
  , ctx_{ ctx }
  , stream_{ std::move(stream) }
  , executor_{ stream_->strand() }
  , resolver_{ executor_ }
  , bootstrap_deadline_{ executor_ }
  , connection_deadline_{ executor_ }
  , retry_backoff_{ executor_ }
  , origin_{ std::move(origin) }
  , bucket_name_{ std::move(bucket_name) }
  , is_tls_{ stream_->is_tls() }
  , supported_features_{ std::make_shared<const std::vector<protocol::hello_feature>>(known_features) }
  , state_listener_{ std::move(state_listener) }
  , codec_{ feature_set(known_features) }
{
  // The first snapshot is built by hand because update_info copies the current one, and there is
  // none yet. The prefix is made from client_id_, id_, is_tls_ and bucket_name_, all initialised
  // by now; the empty suffix means that no node has been chosen.
  session_info info{};
  info.node_uuid = std::move(node_uuid);
  make_log_prefix(info, {});
  info_ = std::make_shared<const session_info>(std::move(info));
  granted_features_.store(known_features);
}

// Closes the stream and starts the next bootstrap step once the close has completed, since the
// same stream object serves every connection. The reason is a view that outlives this call inside
// the two callbacks, so callers must pass text that lives as long as the program, such as a
// literal.
void
mcbp_session_impl::reopen_and_bootstrap(std::string_view reason)
{
  std::string old_id = stream_->id();
  stream_->close(
    [self = shared_from_this(), old_id = std::move(old_id), reason, attempt = attempt_](std::error_code /* ec */) {
      // Posted so that the step runs on the executor wherever the close completes. The attempt
      // number was taken before the close: should a deadline or another step have raised attempt_
      // meanwhile, this one ends here, and two bootstrap steps never run side by side.
      asio::post(self->executor_, [self, old_id, reason, attempt]() {
        if (!self->is_current(attempt)) {
          // another step has taken over the connection since
          return;
        }
        const auto info = self->info();
        TW_LOG_DEBUG(R"({} reopened socket connection{} "{}" -> "{}", host="{}", port={})",
                     info->log_prefix,
                     reason,
                     old_id,
                     self->stream_->id(),
                     info->bootstrap_hostname,
                     info->bootstrap_port);
        self->initiate_bootstrap();
      });
    });
}

// By now no shared pointer to the session is left, so stop finds its weak pointer empty and
// releases the I/O objects directly instead of posting. With do_not_retry it cannot take the
// reconnect path either.
mcbp_session_impl::~mcbp_session_impl()
{
  TW_LOG_DEBUG("{} destroy MCBP connection", log_prefix());
  stop(retry_reason::do_not_retry);
}

// Writes only to the snapshot it is given, so it can run inside an update_info change. For client
// "c1", session id "ab", a plain stream, no bucket and the suffix "<n1:11210>", the prefix is
// "[c1/ab/plain/-] <n1:11210>"; an empty suffix adds no trailing space.
void
mcbp_session_impl::make_log_prefix(session_info& info, const std::string& suffix) const
{
  info.log_prefix = fmt::format("[{}/{}/{}/{}]{}",
                                client_id_,
                                id_,
                                is_tls_ ? "tls" : "plain",
                                bucket_name_.value_or("-"),
                                suffix.empty() ? std::string{} : " " + suffix);
}

// On the executor the pointer is read without the lock, which holds only as long as every
// replacement happens there too; other threads take the lock. The snapshot returned never changes,
// so a caller that needs several matching fields should keep it rather than call the single
// getters in turn.
std::shared_ptr<const mcbp_session_impl::session_info>
mcbp_session_impl::info() const
{
  if (executor_.running_in_this_thread()) {
    // the thread that replaces the snapshot
    return info_;
  }
  std::scoped_lock lock(info_mutex_);
  return info_;
}

// Must run on the executor, because info() reads info_ there without the lock. The change is
// applied to a copy which then replaces the pointer, so a reader holding the earlier snapshot
// keeps a consistent set of values. The change runs under info_mutex_ and should stay short.
void
mcbp_session_impl::update_info(const utils::movable_function<void(session_info&)>& change)
{
  std::scoped_lock lock(info_mutex_);
  auto next = std::make_shared<session_info>(*info_);
  change(*next);
  info_ = std::move(next);
}

std::string
mcbp_session_impl::log_prefix() const
{
  return info()->log_prefix;
}

std::string
mcbp_session_impl::node_uuid() const
{
  return info()->node_uuid;
}

std::string
mcbp_session_impl::bootstrap_hostname() const
{
  return info()->bootstrap_hostname;
}

std::string
mcbp_session_impl::bootstrap_port() const
{
  return info()->bootstrap_port;
}

std::string
mcbp_session_impl::bootstrap_address() const
{
  return info()->bootstrap_address;
}

std::uint16_t
mcbp_session_impl::bootstrap_port_number() const
{
  return info()->bootstrap_port_number;
}

std::string
mcbp_session_impl::remote_address() const
{
  return info()->remote_address;
}

std::string
mcbp_session_impl::local_address() const
{
  return info()->local_address;
}

std::optional<impl::bootstrap_error>
mcbp_session_impl::last_bootstrap_error() const
{
  return info()->last_bootstrap_error;
}

// The number ties a reply to the request that waits for it. Both write_and_subscribe overloads
// refuse a number that is still waiting in their own table, so each request needs a fresh one.
std::uint32_t
mcbp_session_impl::next_opaque()
{
  return ++opaque_;
}

// Keeps one handler; a later call replaces the earlier. stop swaps it out and runs it at most
// once, so it has to be set before the session stops.
void
mcbp_session_impl::on_stop(utils::movable_function<void()> handler)
{
  std::scoped_lock lock(callbacks_mutex_);
  on_stop_handler_ = std::move(handler);
}

// Having a subscriber changes what the bootstrap deadline does: on_bootstrap_deadline then reports
// the failure and goes on trying, where without one it ends the session.
void
mcbp_session_impl::set_bootstrap_notification_subscriber(
  std::shared_ptr<quellar::background_bootstrap_listener> subscriber)
{
  std::scoped_lock lock(callbacks_mutex_);
  bootstrap_notification_subscriber_ = std::move(subscriber);
}

// The callback is stored before the work is posted, so every later step finds it in place.
// Whichever step ends the bootstrap swaps it out under callbacks_mutex_, so it is called at most
// once, whether the outcome is success, an error, the deadline or a stop.
void
mcbp_session_impl::bootstrap(bootstrap_callback&& callback, bool retry_on_bucket_not_found)
{
  {
    std::scoped_lock lock(callbacks_mutex_);
    bootstrap_callback_ = std::move(callback);
  }
  asio::post(executor_, [self = shared_from_this(), retry_on_bucket_not_found]() {
    if (self->stopped_) {
      return;
    }
    self->retry_bootstrap_on_bucket_not_found_ = retry_on_bucket_not_found;
    // This deadline spans the whole bootstrap, across nodes and retries, while
    // connection_deadline_ bounds a single step and is armed anew for each.
    self->bootstrap_deadline_.expires_at(utils::saturating_deadline(self->origin_.options().bootstrap_timeout));
    // Cancelling a timer does not recall a wait that has already expired and is queued to run.
    // Such a wait comes without operation_aborted, so it is recognised by its round:
    // invoke_bootstrap_handler raises bootstrap_round_ when it hands over the result, and the late
    // wait then does nothing.
    self->bootstrap_deadline_.async_wait([self, round = ++self->bootstrap_round_](std::error_code ec) {
      if (ec == asio::error::operation_aborted || round != self->bootstrap_round_) {
        return;
      }
      self->on_bootstrap_deadline(ec);
    });
    self->initiate_bootstrap();
  });
}

// One step of the walk through the origin's nodes, run on the executor. An open stream is closed
// first and this method is entered again afterwards; then the next address is resolved, or, at the
// end of the list, the walk restarts after a pause. Failures of a node come back here, which is
// how the session moves on to the next.
void
mcbp_session_impl::initiate_bootstrap()
{
  if (stopped_) {
    return;
  }
  // Timers and completions carry the attempt number they were started with. Raising it first makes
  // those of the previous step outdated, including any already queued that a cancel can no longer
  // reach.
  ++attempt_;
  bootstrapped_ = false;
  if (bootstrap_handler_) {
    // The handshake's error lives in its handler, so it is copied into the snapshot as the handler
    // is dropped. It is what a subscriber is told when the list or the time runs out.
    auto last_error = bootstrap_handler_->last_bootstrap_error();
    bootstrap_handler_.reset();
    update_info([&last_error](session_info& info) { info.last_bootstrap_error = std::move(last_error); });
  }
  state_ = endpoint_state::connecting;
  if (stream_->is_open()) {
    reopen_and_bootstrap("");
    return;
  }

  if (origin_.nodes().empty()) {
    // nothing to connect to: the owner learns it at once instead of at the deadline
    TW_LOG_WARNING("{} the origin has no bootstrap nodes", log_prefix());
    bootstrap_callback callback{};
    {
      // The callback is taken out before stop runs. Left in place, stop would find it and report
      // request_canceled instead of no_endpoints_left.
      std::scoped_lock lock(callbacks_mutex_);
      std::swap(callback, bootstrap_callback_);
    }
    if (callback) {
      callback(errc::network::no_endpoints_left, topology::configuration{});
    }
    stop(retry_reason::do_not_retry);
    return;
  }

  if (!origin_.exhausted()) {
    // Named members, not structured bindings: the lambda below captures them.
    const auto next = origin_.next_address();
    const auto& hostname = next.first;
    const auto& port = next.second;
    std::uint32_t port_number = 0;
    // If the port is not a number, from_chars leaves port_number at 0, and the snapshot shows 0.
    // The resolver is still given the text itself, so a service name can be resolved all the same.
    std::from_chars(port.data(), port.data() + port.size(), port_number);
    // a node left at a deadline keeps its connect failures: they must not name the next one
    last_tls_failure_.clear();
    last_connect_failure_.clear();
    update_info([&](session_info& info) {
      info.bootstrap_hostname = hostname;
      info.bootstrap_port = port;
      info.bootstrap_port_number = static_cast<std::uint16_t>(port_number);
      info.bootstrap_address = fmt::format("{}:{}", hostname, port);
      make_log_prefix(info, fmt::format("<{}>", info.bootstrap_address));
    });
    TW_LOG_DEBUG("{} attempt to establish MCBP connection", log_prefix());

    auto handler = [self = shared_from_this(),
                    attempt = attempt_](std::error_code ec, const asio::ip::tcp::resolver::results_type& results) {
      // A resolve that ends after the session has moved to another node would overwrite endpoints_
      // with the wrong host's addresses, so an outdated result is dropped.
      if (self->is_current(attempt)) {
        self->on_resolve(ec, results);
      }
    };
    switch (origin_.options().use_ip_protocol) {
      case ip_protocol::force_ipv4:
        resolver_.async_resolve(
          asio::ip::tcp::v4(), hostname, port, asio::ip::resolver_base::flags{}, std::move(handler));
        break;
      case ip_protocol::force_ipv6:
        resolver_.async_resolve(
          asio::ip::tcp::v6(), hostname, port, asio::ip::resolver_base::flags{}, std::move(handler));
        break;
      case ip_protocol::any:
        resolver_.async_resolve(hostname, port, asio::ip::resolver_base::flags{}, std::move(handler));
        break;
    }
    return;
  }

  std::shared_ptr<quellar::background_bootstrap_listener> subscriber{};
  {
    std::scoped_lock lock(callbacks_mutex_);
    subscriber = bootstrap_notification_subscriber_;
  }
  const auto info = this->info();
  if (subscriber) {
    if (info->last_bootstrap_error) {
      subscriber->notify_bootstrap_error(*info->last_bootstrap_error);
    } else {
      subscriber->notify_bootstrap_error({ errc::network::no_endpoints_left,
                                           "Reached end of list of bootstrap nodes.",
                                           info->bootstrap_hostname,
                                           info->bootstrap_port });
    }
  }
  TW_LOG_DEBUG("{} reached the end of list of bootstrap nodes, waiting for {}ms before restart",
               info->log_prefix,
               restart_backoff.count());
  retry_backoff_.expires_after(restart_backoff);
  retry_backoff_.async_wait([self = shared_from_this(), attempt = attempt_](std::error_code ec) {
    if (ec == asio::error::operation_aborted || !self->is_current(attempt)) {
      return;
    }
    self->origin_.restart();
    self->initiate_bootstrap();
  });
}

// Takes the addresses of the current node and starts with the first. A failed resolve is recorded
// in the snapshot and ends this node's turn, so the next step picks another address from the
// origin.
void
mcbp_session_impl::on_resolve(std::error_code ec, const asio::ip::tcp::resolver::results_type& endpoints)
{
  if (ec == asio::error::operation_aborted || stopped_) {
    return;
  }
  connection_deadline_.cancel();
  last_active_ = std::chrono::steady_clock::now().time_since_epoch().count();
  if (ec) {
    TW_LOG_ERROR("{} error on resolve: {} ({})", log_prefix(), ec.value(), ec.message());
    // In the core's own category: the resolver library's numbers overlap those of other
    // categories. Its text stays the message, beside the host it could not resolve.
    update_info([&ec](session_info& info) {
      info.last_bootstrap_error =
        impl::bootstrap_error{ impl::bootstrap_failure_code(impl::bootstrap_step::resolve, ec),
                               ec.message(),
                               info.bootstrap_hostname,
                               info.bootstrap_port };
    });
    return initiate_bootstrap();
  }
  endpoints_ = endpoints;
  {
    const auto info = this->info();
    TW_LOG_TRACE(R"({} resolved "{}:{}" to {} endpoint(s))",
                 info->log_prefix,
                 info->bootstrap_hostname,
                 info->bootstrap_port,
                 endpoints_.size());
  }
  do_connect(endpoints_.begin());
  // the first endpoint's attempt is bounded by the resolve timeout
  connection_deadline_.expires_at(utils::saturating_deadline(origin_.options().resolve_timeout));
  // Setting a new expiry cancels the wait that do_connect has just started, so this timer replaces
  // the connect timeout for the first endpoint; later endpoints keep connect_timeout. attempt_ is
  // read after do_connect has raised it, so the wait belongs to that connect and not to the
  // resolve.
  connection_deadline_.async_wait([self = shared_from_this(), attempt = attempt_](std::error_code wait_ec) {
    if (wait_ec == asio::error::operation_aborted || !self->is_current(attempt)) {
      return;
    }
    self->note_unanswered_attempt();
    self->initiate_bootstrap();
  });
}

// Has to run before initiate_bootstrap, which drops the handshake handler and copies its error
// into the snapshot. While a node is still being connected there is no handler, because
// initiate_bootstrap has reset it, and the failure is then written to the snapshot directly.
void
mcbp_session_impl::note_unanswered_attempt()
{
  if (bootstrap_handler_) {
    // connected: the handshake keeps its own first failure
    bootstrap_handler_->deadline_passed();
    return;
  }
  update_info([](session_info& info) {
    info.last_bootstrap_error = impl::unanswered_node_failure(info.bootstrap_hostname, info.bootstrap_port);
  });
}

// Tries one endpoint of the resolved node. on_connect calls it again with the following endpoint
// after a failure, and the end iterator means that all have failed: with two addresses the calls
// get the first, the second, then the end, which records the error and moves to the next node. A
// timeout does not come back here; it leaves the node at once.
void
mcbp_session_impl::do_connect(asio::ip::tcp::resolver::results_type::iterator it)
{
  if (stopped_) {
    return;
  }
  last_active_ = std::chrono::steady_clock::now().time_since_epoch().count();
  const auto info = this->info();
  if (it != endpoints_.end()) {
    const auto endpoint = it->endpoint();
    TW_LOG_DEBUG(R"({} connecting to {}:{} ("{}:{}"), timeout={}ms)",
                 info->log_prefix,
                 endpoint.address().to_string(),
                 endpoint.port(),
                 info->bootstrap_hostname,
                 info->bootstrap_port,
                 origin_.options().connect_timeout.count());
    // The deadline and the connect completion share this number. Whichever runs first raises
    // attempt_, in initiate_bootstrap or in on_connect, and the other then finds itself outdated,
    // so one connect is never handled twice.
    const auto attempt = ++attempt_;
    connection_deadline_.expires_at(utils::saturating_deadline(origin_.options().connect_timeout));
    connection_deadline_.async_wait([self = shared_from_this(), endpoint, attempt](std::error_code ec) {
      if (ec == asio::error::operation_aborted || !self->is_current(attempt)) {
        return;
      }
      const auto info = self->info();
      TW_LOG_DEBUG(R"({} unable to connect to {}:{} ("{}:{}") in time, reconnecting)",
                   info->log_prefix,
                   endpoint.address().to_string(),
                   endpoint.port(),
                   info->bootstrap_hostname,
                   info->bootstrap_port);
      self->note_unanswered_attempt();
      self->initiate_bootstrap();
    });
    stream_->async_connect(
      endpoint, info->bootstrap_hostname, [self = shared_from_this(), it, attempt](std::error_code ec) {
        // Posting keeps on_connect from running inside do_connect. on_resolve arms its own
        // deadline after do_connect returns, and a connect handled before that would have its
        // handshake deadline replaced.
        asio::post(self->executor_, [self, it, ec, attempt]() { self->on_connect(ec, it, attempt); });
      });
    return;
  }

  // A TLS failure is what the user must hear of: the trust settings, not the network, are wrong.
  // Else the socket's own words (a refused connection, an unreachable network).
  std::string last_failure{};
  if (!last_tls_failure_.empty()) {
    last_failure = fmt::format(" (last TLS failure: {})", last_tls_failure_);
  } else if (!last_connect_failure_.empty()) {
    last_failure = fmt::format(" (last failure: {})", last_connect_failure_);
  }
  const auto message = fmt::format(R"(no more endpoints left to connect to "{}:{}", will try another address{})",
                                   utils::shown_text(info->bootstrap_hostname),
                                   info->bootstrap_port,
                                   last_failure);
  last_tls_failure_.clear();
  last_connect_failure_.clear();
  update_info([&message](session_info& i) {
    i.last_bootstrap_error =
      impl::bootstrap_error{ errc::network::no_endpoints_left, message, i.bootstrap_hostname, i.bootstrap_port };
  });
  TW_LOG_ERROR("{} {}", info->log_prefix, message);
  if (state_listener_) {
    state_listener_->report_bootstrap_error(fmt::format("{}:{}", info->bootstrap_hostname, info->bootstrap_port),
                                            errc::network::no_endpoints_left);
  }
  initiate_bootstrap();
}

// Settles one connect. On success it resets all state that belongs to a single connection, then
// starts the handshake; on failure it notes the reason, closes the stream if it is still open and
// passes the next endpoint to do_connect.
void
mcbp_session_impl::on_connect(const std::error_code& ec,
                              asio::ip::tcp::resolver::results_type::iterator it,
                              std::uint64_t attempt)
{
  if (ec == asio::error::operation_aborted || !is_current(attempt)) {
    // a completion after its deadline gave up on it: the session has moved on
    return;
  }
  connection_deadline_.cancel();
  // this connect is settled; a deadline of it that has already expired must not touch what follows
  const auto next_step = ++attempt_;
  last_active_ = std::chrono::steady_clock::now().time_since_epoch().count();
  const auto endpoint = it->endpoint();
  if (stream_->is_open() && !ec) {
    last_tls_failure_.clear();
    last_connect_failure_.clear();
    stream_->set_options();
    endpoint_ = endpoint;
    const auto local = stream_->local_endpoint();
    update_info([&](session_info& info) {
      info.endpoint_address = endpoint.address().to_string();
      info.endpoint_port = endpoint.port();
      info.remote_address = address_text(endpoint.address(), endpoint.port());
      info.local_address = address_text(local.address(), local.port());
      make_log_prefix(info,
                      fmt::format("<{}/{}:{}>", info.bootstrap_hostname, info.endpoint_address, info.endpoint_port));
    });
    TW_LOG_DEBUG("{} connected to {}:{}", log_prefix(), endpoint.address().to_string(), endpoint.port());
    // A fresh parser drops whatever part of a frame the earlier connection left behind; those
    // bytes would otherwise be read as the start of the first frame here. The log mask follows the
    // frames across reads and has to start over with it.
    parser_ = mcbp_parser{};
    input_log_mask_.reset();
    stream_id_ = std::make_shared<const std::string>(stream_->id());
    {
      // a write step or write of the earlier connection takes nothing of this one
      std::scoped_lock lock(output_buffer_mutex_);
      output_buffer_.clear();
      output_run_open_ = false;
      // claim_write refuses while this flag is set. A write pending on the earlier connection may
      // never clear it, because on_write returns early for another generation, and nothing would
      // then be sent on this one.
      write_scheduled_ = false;
    }
    {
      // frames of an earlier connection's write in flight are lost with it
      std::scoped_lock lock(writing_buffer_mutex_);
      // do_write starts nothing while this buffer holds frames, so a leftover would block the new
      // connection. The generation rises under the same lock under which do_write reads it, so
      // each write is counted to the connection it was started on.
      writing_buffer_.clear();
      ++connection_generation_;
    }
    // A completion of the earlier connection returns from on_read without touching this flag. Left
    // set, it would make do_read return at once, and nothing would be received.
    reading_ = false;
    // armed first: a handshake that fails at once cancels it
    connection_deadline_.expires_at(utils::saturating_deadline(origin_.options().key_value_timeout));
    connection_deadline_.async_wait([self = shared_from_this(), next_step](std::error_code wait_ec) {
      if (wait_ec == asio::error::operation_aborted || !self->is_current(next_step)) {
        return;
      }
      const auto info = self->info();
      TW_LOG_DEBUG(R"({} unable to boostrap single node at {}:{} ("{}:{}") in time, reconnecting)",
                   info->log_prefix,
                   info->endpoint_address,
                   info->endpoint_port,
                   info->bootstrap_hostname,
                   info->bootstrap_port);
      self->note_unanswered_attempt();
      self->initiate_bootstrap();
    });
    // Comes after the resets above, since the handshake sends and receives through the same
    // buffers and parser as later requests.
    bootstrap_handler_ = std::make_shared<bootstrap_handler>(shared_from_this());
    bootstrap_handler_->start();
    return;
  }

  // The two texts are kept apart so that a TLS failure outlives later ones: if the first endpoint
  // fails its TLS check and the second refuses the connection, do_connect still names the TLS
  // failure.
  if (is_tls_failure(ec)) {
    last_tls_failure_ = ec.message();
  } else if (ec) {
    last_connect_failure_ = ec.message();
  }
  TW_LOG_WARNING("{} unable to connect to {}:{}: {} ({}){}. is_open={}",
                 log_prefix(),
                 endpoint.address().to_string(),
                 endpoint.port(),
                 ec.value(),
                 ec.message(),
                 ec == asio::error::connection_refused ? ", check server ports and cluster encryption setting" : "",
                 stream_->is_open());
  auto next = std::next(it);
  if (stream_->is_open()) {
    // The next connect uses the same stream, so it waits for the close to complete. An error from
    // the close is only logged and does not end the walk through the endpoints.
    stream_->close([self = shared_from_this(), next, next_step](std::error_code close_ec) {
      asio::post(self->executor_, [self, next, close_ec, next_step]() {
        if (!self->is_current(next_step)) {
          return;
        }
        if (close_ec) {
          if (next != self->endpoints_.end()) {
            TW_LOG_WARNING("{} unable to close socket, but continue connecting attempt to {}:{}: {}",
                           self->log_prefix(),
                           next->endpoint().address().to_string(),
                           next->endpoint().port(),
                           close_ec.value());
          } else {
            TW_LOG_WARNING(
              "{} unable to close socket, but continue connecting attempt: {}", self->log_prefix(), close_ec.value());
          }
        }
        self->do_connect(next);
      });
    });
  } else {
    do_connect(next);
  }
}

// Runs when the whole bootstrap has taken too long. With a subscriber the session lives on and
// restarts the list after a pause, keeping the stored callback; without one the callback gets the
// error and the session stops.
void
mcbp_session_impl::on_bootstrap_deadline(std::error_code ec)
{
  if (stopped_) {
    return;
  }
  const auto info = this->info();
  if (state_listener_) {
    state_listener_->report_bootstrap_error(fmt::format("{}:{}", info->bootstrap_hostname, info->bootstrap_port), ec);
  }
  std::shared_ptr<quellar::background_bootstrap_listener> subscriber{};
  {
    std::scoped_lock lock(callbacks_mutex_);
    subscriber = bootstrap_notification_subscriber_;
  }
  if (subscriber) {
    if (info->last_bootstrap_error) {
      subscriber->notify_bootstrap_error(*info->last_bootstrap_error);
    } else {
      subscriber->notify_bootstrap_error({ errc::common::unambiguous_timeout,
                                           "Unable to connect in time.",
                                           info->bootstrap_hostname,
                                           info->bootstrap_port });
    }
    TW_LOG_DEBUG(
      "{} unable to connect in time, waiting for {}ms before retry", info->log_prefix, restart_backoff.count());
    retry_backoff_.expires_after(restart_backoff);
    // attempt_ is not raised here, so a connect or handshake in progress goes on during the pause.
    // If it reaches its next step in that time the number changes, and this restart is dropped in
    // its favour.
    retry_backoff_.async_wait([self = shared_from_this(), attempt = attempt_](std::error_code wait_ec) {
      if (wait_ec == asio::error::operation_aborted || !self->is_current(attempt)) {
        return;
      }
      self->origin_.restart();
      self->initiate_bootstrap();
    });
    return;
  }
  // the deadline passing is always a timeout for the owner, never a success
  std::error_code error = ec ? ec : std::error_code{ errc::common::unambiguous_timeout };
  TW_LOG_WARNING("{} unable to bootstrap in time", info->log_prefix);
  bootstrap_callback callback{};
  {
    std::scoped_lock lock(callbacks_mutex_);
    // Taken out before stop, which would otherwise answer the owner with request_canceled instead
    // of the timeout.
    std::swap(callback, bootstrap_callback_);
  }
  if (callback) {
    callback(error, topology::configuration{});
  }
  stop(retry_reason::do_not_retry);
}

// Receives the outcome of a handshake. Three errors lead to another step without telling the
// owner, whose callback stays stored: no configuration available, a missing bucket when the caller
// asked for retries, and failed authentication while the origin has nodes left. Anything else is
// final and goes to the callback, and an error then stops the session.
void
mcbp_session_impl::invoke_bootstrap_handler(std::error_code ec)
{
  // the handshake is over: its deadline, even one already expired, has nothing left to end
  ++attempt_;
  connection_deadline_.cancel();
  retry_backoff_.cancel();
  const auto info = this->info();
  if (ec && state_listener_) {
    state_listener_->report_bootstrap_error(fmt::format("{}:{}", info->bootstrap_hostname, info->bootstrap_port), ec);
  }
  if (ec == errc::network::configuration_not_available) {
    return initiate_bootstrap();
  }
  if (ec == errc::common::bucket_not_found && retry_bootstrap_on_bucket_not_found_) {
    TW_LOG_DEBUG("{} server returned {} ({}), it must be transient condition, retrying",
                 info->log_prefix,
                 ec.value(),
                 ec.message());
    return initiate_bootstrap();
  }
  // One node may refuse credentials that another accepts, so the remaining nodes are tried first.
  // With the list exhausted the error falls through and reaches the owner.
  if (ec == errc::common::authentication_failure && !origin_.exhausted()) {
    TW_LOG_DEBUG("{} server returned authentication_failure, but the bootstrap list is not exhausted yet. It must be "
                 "transient condition, retrying",
                 info->log_prefix);
    return initiate_bootstrap();
  }

  const auto config = this->config();
  if (!ec) {
    // A session created without a node uuid learns it from the configuration, from the entry
    // marked as the node it is connected to. A uuid given to the constructor is kept.
    if (info->node_uuid.empty() && configured_) {
      for (const auto& node : config->nodes) {
        if (node.this_node) {
          update_info([&node](session_info& i) { i.node_uuid = node.node_uuid; });
          break;
        }
      }
    }
    state_ = endpoint_state::connected;
    // the owner is told after the session counts as bootstrapped, so that its first requests
    // go straight to the connection
    std::scoped_lock lock(pending_buffer_mutex_);
    // Set while pending_buffer_mutex_ is held. send_or_queue tests the flag again under that lock,
    // so a frame is either queued before the loop below drains the buffer or goes straight to the
    // connection; none can be left behind in the buffer.
    bootstrapped_ = true;
    if (bootstrap_handler_) {
      bootstrap_handler_->stop();
    }
    handler_ = std::make_shared<message_handler>(shared_from_this());
    if (!pending_buffer_.empty()) {
      for (auto& frame : pending_buffer_) {
        write(std::move(frame));
      }
      pending_buffer_.clear();
      flush();
    }
  }

  bootstrap_callback callback{};
  {
    std::scoped_lock lock(callbacks_mutex_);
    std::swap(callback, bootstrap_callback_);
  }
  if (callback) {
    bootstrap_deadline_.cancel();
    ++bootstrap_round_;
    if (configured_ && state_listener_) {
      std::vector<std::string> endpoints{};
      for (const auto& node : config->nodes) {
        // A node that offers no key-value endpoint for the chosen network and TLS setting is left
        // out of the list reported.
        if (auto endpoint = node.endpoint(origin_.options().network, service_type::kv, is_tls_); endpoint) {
          endpoints.emplace_back(std::move(*endpoint));
        }
      }
      state_listener_->report_bootstrap_success(endpoints);
    }
    // a stop that came after the handshake completed but before this notice leaves the owner
    // nothing to use
    callback(!ec && stopped_ ? std::error_code{ errc::common::request_canceled } : ec, *config);
  }
  if (ec) {
    // Follows the callback, which has been taken out by now, so stop cannot tell the owner a
    // second time.
    stop(retry_reason::node_not_available);
  }
}

// Runs on the executor, or from the destructor when nothing else can reach these objects. Waits
// cancelled here complete with operation_aborted, on which the handlers in this class return
// without starting a new step.
void
mcbp_session_impl::stop_io_objects()
{
  bootstrap_deadline_.cancel();
  connection_deadline_.cancel();
  retry_backoff_.cancel();
  resolver_.cancel();
  {
    std::scoped_lock lock(ping_deadlines_mutex_);
    for (auto& [opaque, timer] : ping_deadlines_) {
      timer->cancel();
    }
    ping_deadlines_.clear();
  }
  stream_->close([](std::error_code /* ec */) {});
  if (bootstrap_handler_) {
    bootstrap_handler_->stop();
    bootstrap_handler_.reset();
  }
  handler_.reset();
}

// Ends the session once, or, for an I/O error before the handshake is done, only reconnects it.
// Ending sets stopped_ first, then releases the I/O objects, cancels everything that waits, and
// calls the on_stop handler last. Called off the executor, the release is merely posted, so the
// stream may still be open when that handler runs.
void
mcbp_session_impl::stop(retry_reason reason)
{
  if (stopped_) {
    return;
  }
  auto self = weak_from_this().lock();
  if (reason == retry_reason::socket_closed_while_in_flight && !bootstrapped_) {
    // an I/O error during the handshake: connect again instead of giving up
    if (!self) {
      return;
    }
    asio::post(executor_, [self]() {
      // A failed read and a failed write can each post this. Once the stream is closed there is
      // nothing left to reopen, so a later one returns.
      if (self->stopped_ || !self->stream_->is_open()) {
        return;
      }
      self->reopen_and_bootstrap(" due to IO error,");
    });
    return;
  }
  // Two threads may both pass the test at the top; the exchange lets just one of them go on, so
  // handlers are cancelled once.
  if (stopped_.exchange(true)) {
    return;
  }
  state_ = endpoint_state::disconnecting;
  TW_LOG_DEBUG("{} stop MCBP connection, reason={}", log_prefix(), reason);

  if (!self) {
    // called from the destructor: nobody else can touch the I/O objects any more
    stop_io_objects();
  } else if (executor_.running_in_this_thread()) {
    stop_io_objects();
  } else {
    asio::post(executor_, [self]() { self->stop_io_objects(); });
  }

  bootstrap_callback callback{};
  utils::movable_function<void()> on_stop{};
  {
    std::scoped_lock lock(callbacks_mutex_);
    // Once bootstrapped_ is set, a callback still stored belongs to invoke_bootstrap_handler,
    // which is about to deliver it and turns success into request_canceled if it sees the stop.
    if (!bootstrapped_) {
      std::swap(callback, bootstrap_callback_);
    }
    std::swap(on_stop, on_stop_handler_);
    bootstrap_notification_subscriber_.reset();
  }
  if (callback) {
    callback(errc::common::request_canceled, topology::configuration{});
  }

  const std::error_code canceled{ errc::common::request_canceled };
  std::vector<std::pair<std::uint32_t, command_handler>> handlers{};
  {
    std::scoped_lock lock(output_buffer_mutex_);
    handlers = command_handlers_.take_all();
  }
  // Run without the lock, since a handler may submit another request, which takes
  // output_buffer_mutex_ again. That request is turned away because stopped_ is already set.
  for (auto& [opaque, handler] : handlers) {
    if (handler) {
      TW_LOG_DEBUG(
        "{} MCBP cancel operation during session close, opaque={}, ec={}", log_prefix(), opaque, canceled.message());
      auto h = std::move(handler);
      h(canceled, reason, io::mcbp_message{}, std::nullopt);
    }
  }

  decltype(operations_) operations{};
  {
    // The other write_and_subscribe tests stopped_ under this same lock. An operation is therefore
    // either in the table swapped out here or refused there, and none is left without an answer.
    std::scoped_lock lock(operations_mutex_);
    std::swap(operations, operations_);
  }
  for (auto& [opaque, entry] : operations) {
    auto& [request, response_handler] = entry;
    if (request) {
      // The link to this session is cleared before the response handler runs, as match_response
      // also does before it answers a request that expects a single reply.
      request->awaiting_map({});
    }
    if (response_handler) {
      TW_LOG_DEBUG(
        "{} MCBP cancel operation during session close, opaque={}, ec={}", log_prefix(), opaque, canceled.message());
      response_handler->handle_response(request, canceled, reason, io::mcbp_message{}, std::nullopt);
    }
  }

  {
    std::scoped_lock lock(config_mutex_);
    config_listeners_.clear();
  }
  state_ = endpoint_state::disconnected;
  if (on_stop) {
    on_stop();
  }
}
} // namespace tarnwick::core::io
