// The tracker's per-node session set and its polling of GET_CLUSTER_CONFIG.

#include "core/io/config_tracker_impl.hxx"
#include "core/logger/logger.hxx"

#include <asio/post.hpp>

#include <algorithm>

namespace tarnwick::core::io {
namespace {
bool
matches(const mcbp_session& session, const std::string& host, std::uint16_t port)
{
  return session.bootstrap_hostname() == host && session.bootstrap_port_number() == port;
}
} // namespace

mcbp_session
cluster_config_tracker_impl::open_node_session(const topology::configuration::node& node,
                                               const node_address& address,
                                               bool log_failure)
{
  auto session =
    make_session(node.node_uuid, origin{ origin_.credentials(), address.first, address.second, origin_.options() });
  session.set_bootstrap_notification_subscriber(shared_from_this());
  session.bootstrap(
    [self = shared_from_this(), session, log_failure](std::error_code ec,
                                                      const topology::configuration& config) mutable {
      if (ec) {
        if (log_failure) {
          TW_LOG_WARNING(R"({} failed to bootstrap cluster session="{}", address="{}:{}", ec={})",
                         session.log_prefix(),
                         session.id(),
                         session.bootstrap_hostname(),
                         session.bootstrap_port(),
                         ec.message());
        }
        self->remove_session(session.id(), true);
        // its socket and timers go with it; the tracker keeps no reference
        self->post_stop(std::move(session));
        return;
      }
      self->update_config(config);
      session.on_configuration_update(self);
      session.on_stop([self, id = session.id()]() { self->remove_session(id); });
    },
    false);
  return session;
}

bool
cluster_config_tracker_impl::restart_delayed(const node_address& address,
                                             std::chrono::steady_clock::time_point now) const
{
  const auto it = restart_not_before_.find(address);
  return it != restart_not_before_.end() && now < it->second;
}

void
cluster_config_tracker_impl::update_config_sessions(const topology::configuration& config)
{
  std::vector<mcbp_session> left_over{};
  {
    const std::scoped_lock lock(sessions_mutex_);
    if (closed_) {
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto rev = config.rev_str();
    std::vector<mcbp_session> kept{};
    for (const auto& node : config.nodes) {
      const auto address = address_of(node);
      const auto& [host, port] = address;
      if (port == 0) {
        continue;
      }
      bool preserved = false;
      for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        TW_LOG_DEBUG(R"({} rev={}, checking cluster session="{}", address="{}:{}")",
                     log_prefix_,
                     rev,
                     it->id(),
                     it->bootstrap_hostname(),
                     it->bootstrap_port());
        if (matches(*it, host, port)) {
          TW_LOG_DEBUG(R"({} rev={}, preserve cluster session="{}", address="{}:{}")",
                       log_prefix_,
                       rev,
                       it->id(),
                       it->bootstrap_hostname(),
                       it->bootstrap_port());
          kept.push_back(std::move(*it));
          sessions_.erase(it);
          preserved = true;
          break;
        }
      }
      if (preserved || restart_delayed(address, now)) {
        // a node backing off after a failed bootstrap comes back through its restart timer
        continue;
      }
      auto session = open_node_session(node, address, true);
      TW_LOG_DEBUG(
        R"({} rev={}, add cluster session="{}", address="{}:{}")", log_prefix_, rev, session.id(), host, port);
      kept.push_back(std::move(session));
    }
    sessions_.swap(kept);
    left_over = std::move(kept);
    for (const auto& session : left_over) {
      TW_LOG_DEBUG(R"({} rev={}, drop cluster session="{}", address="{}:{}")",
                   log_prefix_,
                   rev,
                   session.id(),
                   session.bootstrap_hostname(),
                   session.bootstrap_port());
    }
  }
  for (auto& session : left_over) {
    post_stop(std::move(session));
  }
}

void
cluster_config_tracker_impl::remove_session(const std::string& id, bool failed_bootstrap)
{
  const std::scoped_lock lock(sessions_mutex_);
  std::optional<node_address> removed{};
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->id() != id) {
      ++it;
      continue;
    }
    TW_LOG_DEBUG(R"({} removed cluster session id="{}", address="{}", bootstrap_address="{}:{}")",
                 log_prefix_,
                 it->id(),
                 it->remote_address(),
                 it->bootstrap_hostname(),
                 it->bootstrap_port());
    removed = node_address{ it->bootstrap_hostname(), it->bootstrap_port_number() };
    it = sessions_.erase(it);
  }
  if (!removed || closed_) {
    return;
  }
  if (!failed_bootstrap) {
    asio::post(io_context_, [self = shared_from_this()]() { self->restart_sessions(); });
    return;
  }
  restart_not_before_[*removed] = std::chrono::steady_clock::now() + failed_bootstrap_restart_delay;
  restart_timers_.start(
    io_context_, failed_bootstrap_restart_delay, [self = shared_from_this()]() { self->restart_sessions(); });
}

void
cluster_config_tracker_impl::restart_sessions()
{
  const std::scoped_lock lock(config_mutex_, sessions_mutex_);
  if (closed_ || !config_ || config_->nodes.empty()) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  const auto rev = config_->rev_str();
  for (const auto& node : config_->nodes) {
    const auto address = address_of(node);
    const auto& [host, port] = address;
    if (port == 0 || restart_delayed(address, now) ||
        std::any_of(sessions_.begin(), sessions_.end(), [&host = host, port = port](const auto& s) {
          return matches(s, host, port);
        })) {
      continue;
    }
    auto session = open_node_session(node, address, false);
    TW_LOG_DEBUG(
      R"({} rev={}, restart cluster session="{}", address="{}:{}")", log_prefix_, rev, session.id(), host, port);
    sessions_.push_back(std::move(session));
  }
  for (auto it = restart_not_before_.begin(); it != restart_not_before_.end();) {
    it = it->second <= now ? restart_not_before_.erase(it) : std::next(it);
  }
}

void
cluster_config_tracker_impl::poll_tick(std::error_code ec, const std::string& completing)
{
  if (ec == asio::error::operation_aborted || closed_ || !poll_timer_.due()) {
    return;
  }
  fetch_config(completing);
  poll_timer_.schedule(
    poll_interval_, closed_, [self = shared_from_this()](std::error_code wait_ec) { self->poll_tick(wait_ec); });
}

void
cluster_config_tracker_impl::fetch_config(const std::string& completing)
{
  if (closed_) {
    return;
  }
  std::optional<mcbp_session> chosen{};
  {
    const std::scoped_lock lock(sessions_mutex_);
    chosen = choose_poll_session(
      log_prefix_, poll_interval_, sessions_.size(), poll_cursor_, [this, &completing](std::size_t k) {
        const auto& session = sessions_[k];
        return session.is_bootstrapped() && session.supports_gcccp() && session.id() != completing
                 ? std::optional<mcbp_session>{ session }
                 : std::nullopt;
      });
  }
  if (!chosen) {
    return;
  }
  request_cluster_config(*chosen);
}

std::vector<protocol::hello_feature>
cluster_config_tracker_impl::supported_features() const
{
  std::vector<mcbp_session> sessions{};
  {
    const std::scoped_lock lock(sessions_mutex_);
    sessions = sessions_;
  }
  std::vector<protocol::hello_feature> result{};
  for (const auto& session : sessions) {
    auto features = session.supported_features();
    if (result.empty()) {
      result = std::move(features);
    } else if (features != result) {
      TW_LOG_WARNING("Supported features mismatch between sessions.");
    }
  }
  return result;
}
} // namespace tarnwick::core::io
