#pragma once

// The bucket's state and its operations; private to core/bucket*.cxx.
//
// Lock order: config_mutex_ before sessions_mutex_ (both taken together with std::scoped_lock
// where both are needed); config_listeners_mutex_ and deferred_commands_mutex_ are taken alone.
// No listener, deferred command or handler runs under a lock of the bucket.

#include "core/bucket.hxx"
#include "core/document_id.hxx"
#include "core/io/config_poll.hxx"
#include "core/io/mcbp_session.hxx"
#include "core/io/restart_timers.hxx"
#include "core/origin.hxx"

#include <asio/io_context.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace tarnwick::core {
class bucket_impl
  : public config_listener
  , public std::enable_shared_from_this<bucket_impl>
{
public:
  // A node whose session failed its bootstrap waits this long before the next attempt, doubling
  // with every failure in a row up to the maximum: a node that refuses the login must not see a
  // connection storm.
  static constexpr std::chrono::milliseconds failed_bootstrap_first_delay{ 500 };
  static constexpr std::chrono::milliseconds failed_bootstrap_max_delay{ 5'000 };

  bucket_impl(std::string client_id,
              std::string name,
              origin origin,
              std::shared_ptr<tracing::tracer_wrapper> tracer,
              std::shared_ptr<metrics::meter_wrapper> meter,
              std::vector<protocol::hello_feature> known_features,
              std::shared_ptr<impl::bootstrap_state_listener> state_listener,
              asio::io_context& ctx,
              asio::ssl::context& tls);

  void bootstrap(bucket::bootstrap_handler&& handler);
  void close();
  void with_configuration(bucket::configuration_handler&& handler);
  void on_configuration_update(std::shared_ptr<config_listener> listener);
  std::error_code defer_command(bucket::deferred_command&& command);
  void drain_deferred_queue(std::error_code ec);

  [[nodiscard]] std::pair<std::uint16_t, std::optional<std::size_t>> map_id(const document_id& id) const;
  [[nodiscard]] std::size_t next_session_index();
  [[nodiscard]] std::optional<io::mcbp_session> find_session_by_index(std::size_t index) const;
  [[nodiscard]] std::string config_rev() const;
  [[nodiscard]] std::chrono::milliseconds default_timeout() const;
  [[nodiscard]] std::shared_ptr<tarnwick::retry_strategy> default_retry_strategy() const;
  [[nodiscard]] bool is_closed() const { return closed_; }
  [[nodiscard]] bool is_configured() const { return configured_; }
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] const std::string& client_id() const { return client_id_; }
  [[nodiscard]] const std::shared_ptr<tracing::tracer_wrapper>& tracer() const { return tracer_; }
  [[nodiscard]] const std::shared_ptr<metrics::meter_wrapper>& meter() const { return meter_; }
  [[nodiscard]] asio::io_context& io_context() const { return ctx_; }
  void set_app_telemetry_meter(std::shared_ptr<core::app_telemetry_meter> meter)
  {
    app_telemetry_meter_ = std::move(meter);
  }
  [[nodiscard]] const std::shared_ptr<core::app_telemetry_meter>& app_telemetry_meter() const
  {
    return app_telemetry_meter_;
  }

  void poll_config(std::error_code ec);
  void fetch_config();

  void ping(const std::function<std::shared_ptr<diag::ping_reporter>()>& build_reporter,
            std::optional<std::chrono::milliseconds> timeout) const;
  void export_diag_info(std::map<service_type, std::vector<diag::endpoint_diag_info>>& result) const;

  std::error_code direct_dispatch(std::shared_ptr<mcbp::queue_request> request);
  std::error_code direct_re_queue(std::shared_ptr<mcbp::queue_request> request, bool is_retry);
  // The reply (or failure) of a request written by the direct-dispatch path (bucket_direct_dispatch.cxx).
  void handle_direct_response(const std::shared_ptr<mcbp::queue_request>& request,
                              std::error_code ec,
                              retry_reason reason,
                              io::mcbp_message&& msg,
                              const std::optional<key_value_error_map_info>& error_info,
                              const io::mcbp_session& session);

  // Map changes and the session set (bucket_config_updates.cxx).
  void update_config(topology::configuration config) override;
  // `failed_bootstrap`: the session never finished its handshake, so its node backs off.
  void remove_session(const std::string& id, bool failed_bootstrap = false);
  void restart_sessions();

private:
  // (host name, key-value port) of a node on the bucket's network; port 0 without key-value.
  // Runs with config_mutex_ held.
  using node_address = std::pair<std::string, std::uint16_t>;
  struct restart_backoff
  {
    std::size_t failures{ 0 };
    std::chrono::steady_clock::time_point not_before{};
  };

  [[nodiscard]] node_address address_of(const topology::configuration::node& node) const;
  [[nodiscard]] io::mcbp_session make_session(const std::string& node_uuid, origin origin);
  void on_bootstrap(io::mcbp_session session,
                    std::error_code ec,
                    const topology::configuration& config,
                    bucket::bootstrap_handler& handler);
  // Once a session has bootstrapped: its maps reach the bucket, its stop removes it.
  void adopt_session(io::mcbp_session& session);
  // Both run with config_mutex_ and sessions_mutex_ held.
  void sync_sessions();
  [[nodiscard]] io::mcbp_session open_node_session(const topology::configuration::node& node,
                                                   const node_address& address,
                                                   std::size_t ordinal);
  void on_node_session_bootstrap(io::mcbp_session& session,
                                 std::size_t ordinal,
                                 std::error_code ec,
                                 const topology::configuration& config);
  [[nodiscard]] bool restart_delayed(const node_address& address, std::chrono::steady_clock::time_point now) const;
  void post_stop(io::mcbp_session session);
  // The running session of the request's node, rewriting its vbucket from its key; none without a
  // map or a node.
  [[nodiscard]] std::optional<io::mcbp_session> map_request(const std::shared_ptr<mcbp::queue_request>& request);
  [[nodiscard]] bool retry_direct_request(const std::shared_ptr<mcbp::queue_request>& request, retry_reason reason);
  void write_direct(const std::shared_ptr<mcbp::queue_request>& request, io::mcbp_session& session);
  std::error_code defer_direct(std::shared_ptr<mcbp::queue_request> request);
  // Writes, defers or schedules a retry; service_not_available when the node's session is
  // stopped and no retry is allowed (the request is left to the caller).
  std::error_code route_direct(std::shared_ptr<mcbp::queue_request> request);

  const std::string client_id_;
  const std::string name_;
  const std::string log_prefix_;
  const origin origin_;
  const std::shared_ptr<tracing::tracer_wrapper> tracer_;
  const std::shared_ptr<metrics::meter_wrapper> meter_;
  // written only before the bucket is shared
  std::shared_ptr<core::app_telemetry_meter> app_telemetry_meter_{};
  const std::vector<protocol::hello_feature> known_features_;
  const std::shared_ptr<impl::bootstrap_state_listener> state_listener_;
  asio::io_context& ctx_;
  asio::ssl::context& tls_;

  io::config_poll_timer poll_timer_;
  const std::chrono::milliseconds poll_interval_;
  std::atomic<std::uint64_t> poll_cursor_{ 0 };
  std::atomic_bool closed_{ false };
  std::atomic_bool configured_{ false };

  mutable std::mutex config_mutex_{};
  std::shared_ptr<const topology::configuration> config_{};
  // the options' network, fixed by the first map when they leave it to "auto"; under config_mutex_
  std::string network_;

  std::mutex config_listeners_mutex_{};
  std::vector<std::shared_ptr<config_listener>> config_listeners_{};

  std::mutex deferred_commands_mutex_{};
  std::deque<bucket::deferred_command> deferred_commands_{};

  mutable std::mutex sessions_mutex_{};
  std::map<std::size_t, io::mcbp_session> sessions_{};
  // Also under sessions_mutex_: the first session while it bootstraps (close stops it) and the
  // back-off of nodes whose sessions failed to bootstrap.
  std::optional<io::mcbp_session> bootstrap_session_{};
  std::map<node_address, restart_backoff> restart_backoff_{};
  // the waits that bring those nodes back; cancelled by close under sessions_mutex_
  io::restart_timers restart_timers_{};
  std::atomic<std::size_t> session_cursor_{ 0 };
};
} // namespace tarnwick::core
