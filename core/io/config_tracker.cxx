#include "core/io/config_tracker.hxx"

#include "core/error_codes.hxx"
#include "core/impl/bootstrap_failure.hxx"
#include "core/impl/bootstrap_state_listener.hxx"
#include "core/io/config_tracker_impl.hxx"
#include "core/logger/logger.hxx"
#include "core/utils/join_strings.hxx"
#include "core/utils/secret_masking.hxx"

#include <asio/post.hpp>

#include <algorithm>

namespace tarnwick::core::io {
cluster_config_tracker_impl::cluster_config_tracker_impl(std::string client_id,
                                                         origin origin,
                                                         asio::io_context& ctx,
                                                         asio::ssl::context& tls,
                                                         std::shared_ptr<impl::bootstrap_state_listener> state_listener)
  : client_id_{ std::move(client_id) }
  , origin_{ std::move(origin) }
  , log_prefix_{ fmt::format("[{}/-]", client_id_) }
  , io_context_{ ctx }
  , tls_context_{ tls }
  , poll_timer_{ ctx }
  , poll_interval_{ std::max(origin_.options().config_poll_interval, origin_.options().config_poll_floor) }
  , state_listener_{ std::move(state_listener) }
{
}

bool
cluster_config_tracker_impl::is_tls() const
{
  return origin_.options().enable_tls;
}

cluster_config_tracker_impl::node_address
cluster_config_tracker_impl::address_of(const topology::configuration::node& node) const
{
  const auto& network = origin_.options().network;
  return { node.hostname_for(network), node.port_or(network, service_type::kv, is_tls(), 0) };
}

mcbp_session
cluster_config_tracker_impl::make_session(const std::string& node_uuid, origin origin)
{
  if (is_tls()) {
    return { client_id_, node_uuid, io_context_, tls_context_, std::move(origin), state_listener_, {}, {} };
  }
  return { client_id_, node_uuid, io_context_, std::move(origin), state_listener_, {}, {} };
}

void
cluster_config_tracker_impl::post_stop(mcbp_session session)
{
  // a session's stop callback takes sessions_mutex_, and a stop inside its own bootstrap
  // completion would tear down the handshake that is calling us
  asio::post(io_context_, [session = std::move(session)]() mutable { session.stop(retry_reason::do_not_retry); });
}

void
cluster_config_tracker_impl::create_sessions(cluster_config_tracker::sessions_handler&& handler)
{
  {
    const std::scoped_lock lock(sessions_mutex_);
    // close stops the sessions it finds here: the bootstrap starts under the lock, so that close
    // either finds the session or has already run
    if (!closed_) {
      auto session = make_session("", origin_);
      session.set_bootstrap_notification_subscriber(shared_from_this());
      first_sessions_.push_back(session);
      session.bootstrap(
        [self = shared_from_this(), session, handler = std::move(handler)](
          std::error_code ec, const topology::configuration& config) mutable {
          self->on_first_bootstrap(std::move(session), ec, config, handler);
        },
        false);
      return;
    }
  }
  handler(errc::common::request_canceled, topology::configuration{}, origin_.options());
}

void
cluster_config_tracker_impl::on_first_bootstrap(mcbp_session session,
                                                std::error_code ec,
                                                const topology::configuration& config,
                                                cluster_config_tracker::sessions_handler& handler)
{
  {
    const std::scoped_lock lock(sessions_mutex_);
    first_sessions_.erase(std::remove_if(first_sessions_.begin(),
                                         first_sessions_.end(),
                                         [&session](const auto& s) { return s.id() == session.id(); }),
                          first_sessions_.end());
  }
  if (!ec && closed_) {
    // close ran while the handshake finished: the tracker keeps nothing
    ec = errc::common::request_canceled;
  }
  if (ec) {
    TW_LOG_WARNING("{} failed to bootstrap cluster session ec={}\"", session.log_prefix(), ec.message());
    // the session's record of its failure tells more, when it is this outcome's
    notify_bootstrap_error(impl::reported_bootstrap_failure(
      ec, session.last_bootstrap_error(), session.bootstrap_hostname(), session.bootstrap_port()));
    // a failed attempt must not leave its socket and timers behind
    post_stop(std::move(session));
    handler(ec, config, origin_.options());
    return;
  }

  auto& options = origin_.options();
  if (options.network == "auto") {
    options.network = config.select_network(session.bootstrap_hostname());
    if (options.network == "default") {
      TW_LOG_DEBUG(
        "{} detected network is \"{}\"", session.log_prefix(), utils::masked_value("network", options.network));
    } else {
      TW_LOG_INFO(
        "{} detected network is \"{}\"", session.log_prefix(), utils::masked_value("network", options.network));
    }
  }
  if (options.network != "default") {
    origin_.set_nodes_from_config(config);
    TW_LOG_INFO("replace list of bootstrap nodes with addresses of alternative network \"{}\": [{}]",
                utils::masked_value("network", options.network),
                utils::join_strings(origin_.quoted_hostnames(), ","));
  }
  session.on_configuration_update(shared_from_this());
  notify_bootstrap_success(session.id());
  session.on_stop([self = shared_from_this(), id = session.id()]() { self->remove_session(id); });
  bool kept = false;
  {
    const std::scoped_lock lock(sessions_mutex_);
    // a close on another thread since the test above has already emptied the set
    if (!closed_) {
      sessions_.push_back(session);
      kept = true;
    }
  }
  if (!kept) {
    post_stop(std::move(session));
    handler(errc::common::request_canceled, config, origin_.options());
    return;
  }
  update_config(config);
  poll_tick({}, session.id());
  handler({}, config, origin_.options());
}

void
cluster_config_tracker_impl::register_config_listener(std::shared_ptr<config_listener> listener)
{
  const std::scoped_lock lock(config_listeners_mutex_);
  config_listeners_.push_back(std::move(listener));
}

void
cluster_config_tracker_impl::register_state_listener()
{
  if (state_listener_) {
    state_listener_->register_config_listener(shared_from_this());
  }
}

std::optional<topology::configuration>
cluster_config_tracker_impl::config() const
{
  const std::scoped_lock lock(config_mutex_);
  return config_;
}

bool
cluster_config_tracker_impl::should_update_config(const topology::configuration& config)
{
  if (!config_) {
    TW_LOG_DEBUG("{} initialize configuration rev={}", log_prefix_, config.rev_str());
    return true;
  }
  if (config.force) {
    TW_LOG_DEBUG("{} forced to accept configuration rev={}", log_prefix_, config.rev_str());
    return true;
  }
  // optionals order an absent value before any present one
  if (config_->epoch < config.epoch || (config_->epoch == config.epoch && config_->rev < config.rev)) {
    TW_LOG_DEBUG(
      "{} will update the configuration old={} -> new={}", log_prefix_, config_->rev_str(), config.rev_str());
    return true;
  }
  return false;
}

void
cluster_config_tracker_impl::update_config(topology::configuration config)
{
  bool nodes_changed = false;
  {
    const std::scoped_lock config_lock(config_mutex_);
    if (!should_update_config(config)) {
      return;
    }
    if (!config_) {
      nodes_changed = !config.nodes.empty();
    } else {
      std::set<node_address> current{};
      for (const auto& node : config_->nodes) {
        current.insert(address_of(node));
      }
      std::set<node_address> next{};
      for (const auto& node : config.nodes) {
        next.insert(address_of(node));
      }
      nodes_changed = current != next;
    }
    config_ = std::move(config);
    const std::scoped_lock listeners_lock(config_listeners_mutex_);
    for (const auto& listener : config_listeners_) {
      listener->update_config(*config_);
    }
    if (nodes_changed) {
      config = *config_;
    }
  }
  if (nodes_changed) {
    update_config_sessions(config);
  }
}

std::set<std::shared_ptr<quellar::bootstrap_notification_subscriber>>
cluster_config_tracker_impl::subscribers() const
{
  // a copy: subscribers are called without the lock and may (un)register from the notification
  const std::scoped_lock lock(subscribers_mutex_);
  return subscribers_;
}

void
cluster_config_tracker_impl::notify_bootstrap_error(const impl::bootstrap_error& error)
{
  for (const auto& subscriber : subscribers()) {
    subscriber->notify_bootstrap_error(error);
  }
}

void
cluster_config_tracker_impl::notify_bootstrap_success(const std::string& session_id)
{
  for (const auto& subscriber : subscribers()) {
    subscriber->notify_bootstrap_success(session_id);
  }
}

void
cluster_config_tracker_impl::register_bootstrap_notification_subscriber(
  std::shared_ptr<quellar::bootstrap_notification_subscriber> subscriber)
{
  const std::scoped_lock lock(subscribers_mutex_);
  subscribers_.insert(std::move(subscriber));
}

void
cluster_config_tracker_impl::unregister_bootstrap_notification_subscriber(
  std::shared_ptr<quellar::bootstrap_notification_subscriber> subscriber)
{
  const std::scoped_lock lock(subscribers_mutex_);
  subscribers_.erase(subscriber);
}

void
cluster_config_tracker_impl::close()
{
  bool expected = false;
  if (!closed_.compare_exchange_strong(expected, true)) {
    return;
  }
  poll_timer_.cancel();
  if (state_listener_) {
    state_listener_->unregister_config_listener(shared_from_this());
  }
  {
    const std::scoped_lock lock(config_listeners_mutex_);
    config_listeners_.clear();
  }
  std::vector<mcbp_session> sessions{};
  {
    const std::scoped_lock lock(sessions_mutex_);
    sessions.swap(sessions_);
    sessions.insert(sessions.end(), first_sessions_.begin(), first_sessions_.end());
    first_sessions_.clear();
    restart_timers_.cancel_all();
    restart_not_before_.clear();
  }
  // outside the lock: stop callbacks come back through remove_session
  for (auto& session : sessions) {
    session.stop(retry_reason::do_not_retry);
  }
}

cluster_config_tracker::cluster_config_tracker(std::string client_id,
                                               origin origin,
                                               asio::io_context& ctx,
                                               asio::ssl::context& tls,
                                               std::shared_ptr<impl::bootstrap_state_listener> state_listener)
  : impl_{ std::make_shared<cluster_config_tracker_impl>(std::move(client_id),
                                                         std::move(origin),
                                                         ctx,
                                                         tls,
                                                         std::move(state_listener)) }
{
}

cluster_config_tracker::~cluster_config_tracker()
{
  impl_->close();
}

void
cluster_config_tracker::create_sessions(sessions_handler&& handler)
{
  impl_->create_sessions(std::move(handler));
}

void
cluster_config_tracker::register_config_listener(std::shared_ptr<config_listener> listener)
{
  impl_->register_config_listener(std::move(listener));
}

void
cluster_config_tracker::register_state_listener()
{
  impl_->register_state_listener();
}

void
cluster_config_tracker::close()
{
  impl_->close();
}

std::optional<topology::configuration>
cluster_config_tracker::config() const
{
  return impl_->config();
}

std::vector<protocol::hello_feature>
cluster_config_tracker::supported_features() const
{
  return impl_->supported_features();
}

void
cluster_config_tracker::update_config(topology::configuration config)
{
  impl_->update_config(std::move(config));
}

void
cluster_config_tracker::notify_bootstrap_error(const impl::bootstrap_error& error)
{
  impl_->notify_bootstrap_error(error);
}

void
cluster_config_tracker::notify_bootstrap_success(const std::string& session_id)
{
  impl_->notify_bootstrap_success(session_id);
}

void
cluster_config_tracker::register_bootstrap_notification_subscriber(
  std::shared_ptr<quellar::bootstrap_notification_subscriber> subscriber)
{
  impl_->register_bootstrap_notification_subscriber(std::move(subscriber));
}

void
cluster_config_tracker::unregister_bootstrap_notification_subscriber(
  std::shared_ptr<quellar::bootstrap_notification_subscriber> subscriber)
{
  impl_->unregister_bootstrap_notification_subscriber(std::move(subscriber));
}
} // namespace tarnwick::core::io
