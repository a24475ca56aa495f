#include "core/bucket.hxx"

#include "core/bucket_impl.hxx"
#include "core/cluster_options.hxx"
#include "core/error_codes.hxx"
#include "core/impl/bootstrap_state_listener.hxx"
#include "core/logger/logger.hxx"
#include "core/mcbp/queue_request.hxx"
#include "core/topology/service_type.hxx"
#include "core/utils/secret_masking.hxx"

#include <asio/error.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <stdexcept>

namespace tarnwick::core {
bucket_impl::bucket_impl(std::string client_id,
                         std::string name,
                         origin origin,
                         std::shared_ptr<tracing::tracer_wrapper> tracer,
                         std::shared_ptr<metrics::meter_wrapper> meter,
                         std::vector<protocol::hello_feature> known_features,
                         std::shared_ptr<impl::bootstrap_state_listener> state_listener,
                         asio::io_context& ctx,
                         asio::ssl::context& tls)
  : client_id_{ std::move(client_id) }
  , name_{ std::move(name) }
  , log_prefix_{ fmt::format("[{}/{}]", client_id_, name_) }
  , origin_{ std::move(origin) }
  , tracer_{ std::move(tracer) }
  , meter_{ std::move(meter) }
  , known_features_{ std::move(known_features) }
  , state_listener_{ std::move(state_listener) }
  , ctx_{ ctx }
  , tls_{ tls }
  , poll_timer_{ ctx }
  , poll_interval_{ std::max(origin_.options().config_poll_interval, origin_.options().config_poll_floor) }
  , network_{ origin_.options().network }
{
}

io::mcbp_session
bucket_impl::make_session(const std::string& node_uuid, origin origin)
{
  if (origin_.options().enable_tls) {
    return { client_id_, node_uuid, ctx_, tls_, std::move(origin), state_listener_, name_, known_features_ };
  }
  return { client_id_, node_uuid, ctx_, std::move(origin), state_listener_, name_, known_features_ };
}

void
bucket_impl::post_stop(io::mcbp_session session)
{
  // a session's stop handler takes sessions_mutex_, and a stop inside its own bootstrap
  // completion would tear down the handshake that is calling us
  asio::post(ctx_, [session = std::move(session)]() mutable { session.stop(retry_reason::do_not_retry); });
}

void
bucket_impl::bootstrap(bucket::bootstrap_handler&& handler)
{
  if (state_listener_) {
    state_listener_->register_config_listener(shared_from_this());
  }
  {
    const std::scoped_lock lock(sessions_mutex_);
    // close stops what it finds here: started under the lock, the session is either found by
    // close or never made
    if (!closed_) {
      auto session = make_session("", origin_);
      bootstrap_session_ = session;
      session.bootstrap(
        [self = shared_from_this(), session, handler = std::move(handler)](
          std::error_code ec, const topology::configuration& config) mutable {
          self->on_bootstrap(std::move(session), ec, config, handler);
        },
        false);
      return;
    }
  }
  asio::post(ctx_, [handler = std::move(handler)]() mutable {
    handler(errc::common::request_canceled, topology::configuration{});
  });
}

void
bucket_impl::on_bootstrap(io::mcbp_session session,
                          std::error_code ec,
                          const topology::configuration& config,
                          bucket::bootstrap_handler& handler)
{
  if (!ec) {
    const std::scoped_lock lock(config_mutex_);
    if (network_ == "auto") {
      network_ = config.select_network(session.bootstrap_hostname());
      TW_LOG_DEBUG("{} detected network is \"{}\"", log_prefix_, utils::masked_value("network", network_));
    }
  }
  bool kept = false;
  {
    const std::scoped_lock lock(sessions_mutex_);
    bootstrap_session_.reset();
    if (!ec && !closed_) {
      std::size_t index = 0;
      try {
        index = session.index();
      } catch (const std::runtime_error&) {
        // a map that marks no node as the session's own: the first map applied files it anew
        TW_LOG_DEBUG("{} bootstrap session has no node of its own in the map", session.log_prefix());
      }
      sessions_[index] = session;
      kept = true;
    }
  }
  if (!ec && !kept) {
    ec = errc::common::request_canceled;
  }
  if (ec) {
    TW_LOG_WARNING(R"({} failed to bootstrap session ec={}, bucket="{}")", session.log_prefix(), ec.message(), name_);
    // a failed attempt must not leave its socket and timers behind
    post_stop(std::move(session));
  } else {
    adopt_session(session);
    update_config(config);
    drain_deferred_queue({});
    poll_config({});
  }
  asio::post(ctx_, [handler = std::move(handler), ec, config]() mutable { handler(ec, config); });
}

void
bucket_impl::adopt_session(io::mcbp_session& session)
{
  session.on_configuration_update(shared_from_this());
  session.on_stop([self = shared_from_this(), id = session.id()]() { self->remove_session(id); });
}

std::error_code
bucket_impl::defer_command(bucket::deferred_command&& command)
{
  {
    // close sets the flag before it drains under this lock: an entry is either drained or
    // answered here, never left in a queue nobody drains again
    const std::scoped_lock lock(deferred_commands_mutex_);
    if (!closed_) {
      deferred_commands_.emplace_back(std::move(command));
      return {};
    }
  }
  const auto ec = errc::make_error_code(errc::common::request_canceled);
  if (command) {
    command(ec);
  }
  return ec;
}

void
bucket_impl::drain_deferred_queue(std::error_code ec)
{
  std::deque<bucket::deferred_command> commands{};
  {
    const std::scoped_lock lock(deferred_commands_mutex_);
    commands.swap(deferred_commands_);
  }
  if (!commands.empty()) {
    TW_LOG_TRACE("{} draining deferred operation queue, size={}", log_prefix_, commands.size());
  }
  while (!commands.empty()) {
    auto command = std::move(commands.front());
    commands.pop_front();
    if (command) {
      command(ec);
    }
  }
}

void
bucket_impl::with_configuration(bucket::configuration_handler&& handler)
{
  const auto not_available = errc::make_error_code(errc::network::configuration_not_available);
  if (closed_) {
    return handler(not_available, nullptr);
  }
  if (configured_) {
    std::shared_ptr<const topology::configuration> config{};
    {
      const std::scoped_lock lock(config_mutex_);
      config = config_;
    }
    return config ? handler({}, std::move(config)) : handler(not_available, nullptr);
  }
  defer_command([self = shared_from_this(), handler = std::move(handler), not_available](std::error_code ec) mutable {
    std::shared_ptr<const topology::configuration> config{};
    if (ec != errc::common::request_canceled && !self->closed_ && self->configured_) {
      const std::scoped_lock lock(self->config_mutex_);
      config = self->config_;
    }
    // a handler still waiting at close learns that no map will come, not that it was cancelled
    config ? handler({}, std::move(config)) : handler(not_available, nullptr);
  });
}

void
bucket_impl::on_configuration_update(std::shared_ptr<config_listener> listener)
{
  const std::scoped_lock lock(config_listeners_mutex_);
  config_listeners_.push_back(std::move(listener));
}

std::pair<std::uint16_t, std::optional<std::size_t>>
bucket_impl::map_id(const document_id& id) const
{
  const std::scoped_lock lock(config_mutex_);
  if (!config_) {
    return { 0, std::nullopt };
  }
  return config_->map_key(id.key(), id.node_index());
}

std::size_t
bucket_impl::next_session_index()
{
  const std::scoped_lock lock(sessions_mutex_);
  const auto index = session_cursor_++;
  if (index >= sessions_.size()) {
    session_cursor_ = 0;
    return 0;
  }
  return index;
}

std::optional<io::mcbp_session>
bucket_impl::find_session_by_index(std::size_t index) const
{
  const std::scoped_lock lock(sessions_mutex_);
  if (const auto it = sessions_.find(index); it != sessions_.end()) {
    return it->second;
  }
  return std::nullopt;
}

std::string
bucket_impl::config_rev() const
{
  const std::scoped_lock lock(config_mutex_);
  return config_ ? config_->rev_str() : "<no-config>";
}

std::chrono::milliseconds
bucket_impl::default_timeout() const
{
  return origin_.options().default_timeout_for(service_type::kv);
}

std::shared_ptr<tarnwick::retry_strategy>
bucket_impl::default_retry_strategy() const
{
  return origin_.options().default_retry_strategy;
}

void
bucket_impl::poll_config(std::error_code ec)
{
  if (ec == asio::error::operation_aborted || closed_ || !poll_timer_.due()) {
    return;
  }
  fetch_config();
  poll_timer_.schedule(
    poll_interval_, closed_, [self = shared_from_this()](std::error_code wait_ec) { self->poll_config(wait_ec); });
}

void
bucket_impl::fetch_config()
{
  if (closed_) {
    return;
  }
  std::optional<io::mcbp_session> chosen{};
  {
    const std::scoped_lock lock(sessions_mutex_);
    chosen =
      io::choose_poll_session(log_prefix_, poll_interval_, sessions_.size(), poll_cursor_, [this](std::size_t k) {
        // keys may have gaps (a node backing off): a slot without a session does not count
        const auto it = sessions_.find(k);
        return it != sessions_.end() && it->second.is_bootstrapped() && it->second.supports_gcccp()
                 ? std::optional<io::mcbp_session>{ it->second }
                 : std::nullopt;
      });
  }
  if (chosen) {
    io::request_cluster_config(*chosen);
  }
}

void
bucket_impl::ping(const std::function<std::shared_ptr<diag::ping_reporter>()>& build_reporter,
                  std::optional<std::chrono::milliseconds> timeout) const
{
  std::map<std::size_t, io::mcbp_session> sessions{};
  {
    const std::scoped_lock lock(sessions_mutex_);
    sessions = sessions_;
  }
  // without the lock: a session may answer at once
  for (auto& [index, session] : sessions) {
    session.ping(build_reporter(), timeout);
  }
}

void
bucket_impl::export_diag_info(std::map<service_type, std::vector<diag::endpoint_diag_info>>& result) const
{
  std::map<std::size_t, io::mcbp_session> sessions{};
  {
    const std::scoped_lock lock(sessions_mutex_);
    sessions = sessions_;
  }
  auto& records = result[service_type::kv];
  for (const auto& [index, session] : sessions) {
    records.push_back(session.diag_info());
  }
}

void
bucket_impl::close()
{
  bool expected = false;
  if (!closed_.compare_exchange_strong(expected, true)) {
    return;
  }
  poll_timer_.cancel();
  drain_deferred_queue(errc::common::request_canceled);
  if (state_listener_) {
    state_listener_->unregister_config_listener(shared_from_this());
  }
  {
    const std::scoped_lock lock(config_listeners_mutex_);
    config_listeners_.clear();
  }
  std::vector<io::mcbp_session> sessions{};
  {
    const std::scoped_lock lock(sessions_mutex_);
    for (auto& [index, session] : sessions_) {
      sessions.push_back(std::move(session));
    }
    sessions_.clear();
    if (bootstrap_session_) {
      sessions.push_back(std::move(*bootstrap_session_));
      bootstrap_session_.reset();
    }
    restart_timers_.cancel_all();
    restart_backoff_.clear();
  }
  // outside the lock: stop handlers come back through remove_session
  for (auto& session : sessions) {
    session.stop(retry_reason::do_not_retry);
  }
}

bucket::bucket(std::string client_id,
               asio::io_context& ctx,
               asio::ssl::context& tls,
               std::shared_ptr<tracing::tracer_wrapper> tracer,
               std::shared_ptr<metrics::meter_wrapper> meter,
               std::string name,
               origin origin,
               std::vector<protocol::hello_feature> known_features,
               std::shared_ptr<impl::bootstrap_state_listener> state_listener)
  : impl_{ std::make_shared<bucket_impl>(std::move(client_id),
                                         std::move(name),
                                         std::move(origin),
                                         std::move(tracer),
                                         std::move(meter),
                                         std::move(known_features),
                                         std::move(state_listener),
                                         ctx,
                                         tls) }
{
}

bucket::~bucket()
{
  impl_->close();
}

void
bucket::bootstrap(bootstrap_handler&& handler)
{
  impl_->bootstrap(std::move(handler));
}

void
bucket::close()
{
  impl_->close();
}

void
bucket::with_configuration(configuration_handler&& handler)
{
  impl_->with_configuration(std::move(handler));
}

void
bucket::on_configuration_update(std::shared_ptr<config_listener> listener)
{
  impl_->on_configuration_update(std::move(listener));
}

std::error_code
bucket::defer_command(deferred_command&& command)
{
  return impl_->defer_command(std::move(command));
}

std::pair<std::uint16_t, std::optional<std::size_t>>
bucket::map_id(const document_id& id) const
{
  return impl_->map_id(id);
}

std::size_t
bucket::next_session_index()
{
  return impl_->next_session_index();
}

std::optional<io::mcbp_session>
bucket::find_session_by_index(std::size_t index) const
{
  return impl_->find_session_by_index(index);
}

std::string
bucket::config_rev() const
{
  return impl_->config_rev();
}

std::chrono::milliseconds
bucket::default_timeout() const
{
  return impl_->default_timeout();
}

std::shared_ptr<tarnwick::retry_strategy>
bucket::default_retry_strategy() const
{
  return impl_->default_retry_strategy();
}

bool
bucket::is_closed() const
{
  return impl_->is_closed();
}

bool
bucket::is_configured() const
{
  return impl_->is_configured();
}

const std::string&
bucket::name() const
{
  return impl_->name();
}

const std::string&
bucket::client_id() const
{
  return impl_->client_id();
}

const std::shared_ptr<tracing::tracer_wrapper>&
bucket::tracer() const
{
  return impl_->tracer();
}

const std::shared_ptr<metrics::meter_wrapper>&
bucket::meter() const
{
  return impl_->meter();
}

asio::io_context&
bucket::io_context() const
{
  return impl_->io_context();
}

void
bucket::set_app_telemetry_meter(std::shared_ptr<core::app_telemetry_meter> meter)
{
  impl_->set_app_telemetry_meter(std::move(meter));
}

const std::shared_ptr<app_telemetry_meter>&
bucket::app_telemetry_meter() const
{
  return impl_->app_telemetry_meter();
}

void
bucket::fetch_config()
{
  impl_->fetch_config();
}

void
bucket::ping(const std::function<std::shared_ptr<diag::ping_reporter>()>& build_reporter,
             std::optional<std::chrono::milliseconds> timeout) const
{
  impl_->ping(build_reporter, timeout);
}

void
bucket::export_diag_info(std::map<service_type, std::vector<diag::endpoint_diag_info>>& result) const
{
  impl_->export_diag_info(result);
}

std::error_code
bucket::direct_dispatch(std::shared_ptr<mcbp::queue_request> request)
{
  return impl_->direct_dispatch(std::move(request));
}

std::error_code
bucket::direct_re_queue(std::shared_ptr<mcbp::queue_request> request, bool is_retry)
{
  return impl_->direct_re_queue(std::move(request), is_retry);
}

void
bucket::update_config(topology::configuration config)
{
  impl_->update_config(std::move(config));
}
} // namespace tarnwick::core
