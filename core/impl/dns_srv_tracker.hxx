#pragma once

// Turns one DNS name into the cluster's node list through its SRV records, at open and again when
// every known node has failed to bootstrap.

#include "core/impl/bootstrap_state_listener.hxx"
#include "core/io/dns_client.hxx"
#include "core/io/dns_config.hxx"
#include "core/utils/movable_function.hxx"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace asio {
class io_context;
} // namespace asio

namespace tarnwick::core::impl {
class dns_srv_tracker
  : public std::enable_shared_from_this<dns_srv_tracker>
  , public bootstrap_state_listener
{
public:
  // (host name, port as decimal text), in answer order
  using node_list = std::vector<std::pair<std::string, std::string>>;
  using nodes_handler = utils::movable_function<void(node_list, std::error_code)>;

  dns_srv_tracker(asio::io_context& ctx, std::string address, io::dns::dns_config config, bool use_tls);

  // The handler runs once: on the I/O context when the lookup completes, or before this returns
  // when the lookup cannot start.
  void get_srv_nodes(nodes_handler&& handler);

  void report_bootstrap_error(const std::string& endpoint, std::error_code ec) override;
  void report_bootstrap_success(const std::vector<std::string>& endpoints) override;
  void register_config_listener(std::shared_ptr<config_listener> listener) override;
  void unregister_config_listener(std::shared_ptr<config_listener> listener) override;

private:
  void do_dns_refresh();

  asio::io_context& ctx_;
  io::dns::dns_client dns_client_;
  std::string address_;
  io::dns::dns_config config_;
  bool use_tls_;
  std::string service_;
  std::set<std::string> known_endpoints_{};
  std::mutex known_endpoints_mutex_{};
  std::set<std::shared_ptr<config_listener>, std::owner_less<>> config_listeners_{};
  std::mutex config_listeners_mutex_{};
  std::atomic_bool refresh_in_progress_{ false };
};
} // namespace tarnwick::core::impl
