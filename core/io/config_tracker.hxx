#pragma once

// The cluster-level view of the cluster map: one key-value session per node, the newest accepted
// map, its listeners and the polling of GET_CLUSTER_CONFIG.

#include "core/cluster_options.hxx"
#include "core/config_listener.hxx"
#include "core/impl/bootstrap_error.hxx"
#include "core/origin.hxx"
#include "core/protocol/hello_feature.hxx"
#include "core/quellar/background_bootstrap_listener.hxx"
#include "core/topology/configuration.hxx"
#include "core/utils/movable_function.hxx"

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace asio {
class io_context;
namespace ssl {
class context;
} // namespace ssl
} // namespace asio

namespace tarnwick::core::impl {
class bootstrap_state_listener;
} // namespace tarnwick::core::impl

namespace tarnwick::core::io {
class cluster_config_tracker_impl;

// Public handle of the tracker. Always made with std::make_shared: the tracker hands shared
// references of itself to sessions, timers and its state listener. Dropping the handle closes it.
//
// Lock order: the map mutex, then the listener mutex, then whatever the listeners take; a
// listener must not call back into update_config or register_config_listener.
class cluster_config_tracker
  : public std::enable_shared_from_this<cluster_config_tracker>
  , public config_listener
  , public quellar::background_bootstrap_listener
{
public:
  using sessions_handler =
    utils::movable_function<void(std::error_code, const topology::configuration&, const cluster_options&)>;

  cluster_config_tracker(std::string client_id,
                         origin origin,
                         asio::io_context& ctx,
                         asio::ssl::context& tls,
                         std::shared_ptr<impl::bootstrap_state_listener> state_listener);
  cluster_config_tracker(const cluster_config_tracker&) = delete;
  cluster_config_tracker& operator=(const cluster_config_tracker&) = delete;
  ~cluster_config_tracker() override;

  // Opens the first key-value session to the origin's nodes; the handler runs once, when that
  // session's bootstrap has ended, with the tracker's own options (network detected by then).
  void create_sessions(sessions_handler&& handler);
  void register_config_listener(std::shared_ptr<config_listener> listener);
  // Registers the tracker with its state listener (the DNS SRV tracker), when it has one.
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

private:
  std::shared_ptr<cluster_config_tracker_impl> impl_;
};
} // namespace tarnwick::core::io
