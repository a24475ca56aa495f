#pragma once

// The configuration tracker's state and its operations; private to core/io/config_tracker*.cxx.

#include "core/io/config_poll.hxx"
#include "core/io/config_tracker.hxx"
#include "core/io/mcbp_session.hxx"
#include "core/io/restart_timers.hxx"

#include <asio/io_context.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace tarnwick::core::io {
class cluster_config_tracker_impl
  : public std::enable_shared_from_this<cluster_config_tracker_impl>
  , public config_listener
  , public quellar::background_bootstrap_listener
{
public:
  // A session that failed its bootstrap is opened again no sooner than this: a login that fails at
  // once must not turn into a connection storm against the node.
  static constexpr std::chrono::milliseconds failed_bootstrap_restart_delay{ 500 };

  cluster_config_tracker_impl(std::string client_id,
                              origin origin,
                              asio::io_context& ctx,
                              asio::ssl::context& tls,
                              std::shared_ptr<impl::bootstrap_state_listener> state_listener);

  void create_sessions(cluster_config_tracker::sessions_handler&& handler);
  void register_config_listener(std::shared_ptr<config_listener> listener);
  void register_state_listener();
  void close();

  [[nodiscard]] std::optional<topology::configuration> config() const;
  [[nodiscard]] std::vector<protocol::hello_feature> supported_features() const;

  void update_config(topology::configuration config) override;
  void notify_bootstrap_error(const impl::bootstrap_error& error) override;
  void notify_bootstrap_success(const std::string& session_id) override;
  void register_bootstrap_notification_subscriber(
    std::shared_ptr<quellar::bootstrap_notification_subscriber> subscriber) override;
  void unregister_bootstrap_notification_subscriber(
    std::shared_ptr<quellar::bootstrap_notification_subscriber> subscriber) override;

  // The per-node session set and polling (config_tracker_sessions.cxx).
  void update_config_sessions(const topology::configuration& config);
  // `failed_bootstrap`: the session never finished its bootstrap, so its node waits before it is
  // opened again.
  void remove_session(const std::string& id, bool failed_bootstrap = false);
  void restart_sessions();
  // `completing` names a session whose bootstrap completion is running: it counts as not yet
  // bootstrapped, whatever the session reports, so the first poll comes one interval after it.
  void poll_tick(std::error_code ec, const std::string& completing = {});
  void fetch_config(const std::string& completing = {});

private:
  // (host name, key-value port) of a node on the tracker's network; port 0 without key-value.
  using node_address = std::pair<std::string, std::uint16_t>;

  [[nodiscard]] bool is_tls() const;
  [[nodiscard]] node_address address_of(const topology::configuration::node& node) const;
  [[nodiscard]] bool should_update_config(const topology::configuration& config);
  void on_first_bootstrap(mcbp_session session,
                          std::error_code ec,
                          const topology::configuration& config,
                          cluster_config_tracker::sessions_handler& handler);
  [[nodiscard]] mcbp_session make_session(const std::string& node_uuid, origin origin);
  // Both run with sessions_mutex_ held; the bootstrap completion runs later on the I/O thread.
  [[nodiscard]] mcbp_session open_node_session(const topology::configuration::node& node,
                                               const node_address& address,
                                               bool log_failure);
  [[nodiscard]] bool restart_delayed(const node_address& address, std::chrono::steady_clock::time_point now) const;
  void post_stop(mcbp_session session);
  [[nodiscard]] std::set<std::shared_ptr<quellar::bootstrap_notification_subscriber>> subscribers() const;

  std::string client_id_;
  origin origin_;
  std::string log_prefix_;
  asio::io_context& io_context_;
  asio::ssl::context& tls_context_;
  config_poll_timer poll_timer_;
  std::chrono::milliseconds poll_interval_;
  std::atomic<std::uint64_t> poll_cursor_{ 0 };
  std::atomic<bool> closed_{ false };
  std::shared_ptr<impl::bootstrap_state_listener> state_listener_;

  std::mutex config_listeners_mutex_{};
  std::vector<std::shared_ptr<config_listener>> config_listeners_{};

  mutable std::mutex config_mutex_{};
  std::optional<topology::configuration> config_{};

  std::vector<mcbp_session> sessions_{};
  mutable std::mutex sessions_mutex_{};
  // Also under sessions_mutex_: first sessions still bootstrapping (close stops them) and the
  // earliest time a node may be opened again after a failed bootstrap.
  std::vector<mcbp_session> first_sessions_{};
  std::map<node_address, std::chrono::steady_clock::time_point> restart_not_before_{};
  // the waits that bring those nodes back; cancelled by close under sessions_mutex_
  restart_timers restart_timers_{};

  std::set<std::shared_ptr<quellar::bootstrap_notification_subscriber>> subscribers_{};
  mutable std::mutex subscribers_mutex_{};
};
} // namespace tarnwick::core::io
