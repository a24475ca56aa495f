#pragma once

#include "core/bootstrap_result.hxx"
#include "core/cluster_credentials.hxx"
#include "core/cluster_options.hxx"
#include "core/config_listener.hxx"
#include "core/impl/bootstrap_error.hxx"
#include "core/quellar/bootstrap_notification_subscriber.hxx"
#include "core/query_cache.hxx"
#include "core/topology/configuration.hxx"
#include "core/topology/service_type.hxx"
#include "core/utils/movable_function.hxx"

#include <asio/io_context.hpp>
#include <asio/ssl/context.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tarnwick::core {
class app_telemetry_meter;
namespace tracing {
class tracer_wrapper;
} // namespace tracing
namespace metrics {
class meter_wrapper;
} // namespace metrics
namespace operations {
template<typename Request>
class http_command;
} // namespace operations
namespace diag {
class ping_collector;
struct endpoint_diag_info;
} // namespace diag
} // namespace tarnwick::core

namespace tarnwick::core::io {
class http_session;

// Owns every HTTP session of one cluster connection: per service the busy, idle and pending
// sessions, node choice for new sessions, the cluster configuration, and the deferred queue of
// work that arrived before the first configuration.
//
// Ownership: a session handed out by check_out belongs to its caller until it is given back
// with check_in; from then on it belongs to the pool, and a session that must be stopped is
// stopped before it is given back.
class http_session_manager
  : public std::enable_shared_from_this<http_session_manager>
  , public config_listener
  , public quellar::bootstrap_notification_subscriber
{
public:
  // (node UUID, port — 0 when no node was found, host name)
  struct node_endpoint
  {
    std::string node_uuid{};
    std::uint16_t port{ 0 };
    std::string hostname{};
  };

  using deferred_callback = utils::movable_function<void(bootstrap_result)>;

  // The nodes one dispatch may use: `preferred` for the check-out ("host:port", empty for any),
  // `undesired` to steer the check-out away from when none is preferred, and `failover` for the
  // session that replaces one whose connect failed (empty: the next node by round robin).
  struct dispatch_nodes
  {
    std::string preferred{};
    std::string undesired{};
    std::string failover{};
  };

  // What try_defer did with a callback.
  enum class defer_outcome
  {
    // appended to the deferred queue
    queued,
    // the manager is configured: the caller dispatches now, the callback is left with it
    configured,
    // a bootstrap error fails requests fast: the callback is left with the caller
    failed,
  };

  http_session_manager(std::string client_id, asio::io_context& ctx, asio::ssl::context& tls);
  ~http_session_manager() override;

  http_session_manager(const http_session_manager&) = delete;
  http_session_manager& operator=(const http_session_manager&) = delete;
  http_session_manager(http_session_manager&&) = delete;
  http_session_manager& operator=(http_session_manager&&) = delete;

  void set_tracer(std::shared_ptr<tracing::tracer_wrapper> tracer);
  void set_meter(std::shared_ptr<metrics::meter_wrapper> meter);
  void set_app_telemetry_meter(std::shared_ptr<app_telemetry_meter> meter);
  void set_dispatch_timeout(std::chrono::milliseconds timeout);
  // The options the cluster was opened with, for what is made before the first configuration
  // brings them (the default timeouts of deferred requests); ignored once configured.
  void set_opening_options(const cluster_options& options);

  // What the cluster wired for the operations that go through this manager (empty before that).
  [[nodiscard]] std::shared_ptr<tracing::tracer_wrapper> tracer() const;
  [[nodiscard]] std::shared_ptr<metrics::meter_wrapper> meter() const;

  [[nodiscard]] std::chrono::milliseconds dispatch_timeout() const;
  // How long a pooled session may stay unused before it is stopped, under the current options.
  [[nodiscard]] std::chrono::milliseconds idle_connection_timeout() const;
  [[nodiscard]] bool is_configured() const noexcept { return configured_; }
  // A copy of the error that fast fail keeps, if any: its host shown as utils::shown_text shows it
  // (one longer than DNS allows by its start and size, its control characters escaped).
  [[nodiscard]] std::optional<impl::bootstrap_error> bootstrap_error() const;

  // Installs the first configuration and the options, then drains the deferred queue.
  void apply_cluster_config(const topology::configuration& config, const cluster_options& options);
  // Answers queued work with request_canceled and stops every session.
  void close_all_sessions();

  void update_config(topology::configuration config) override;
  void notify_bootstrap_error(const impl::bootstrap_error& error) override;
  void notify_bootstrap_success(const std::string& session_id) override;

  // A session for the service: an idle one opened with the same credentials (to the preferred
  // node when one is named), else a new one. The session may not be connected yet. Once the
  // manager is closed: request_canceled and no session.
  std::pair<std::error_code, std::shared_ptr<http_session>> check_out(service_type type,
                                                                      const cluster_credentials& credentials,
                                                                      std::string preferred_node,
                                                                      const std::string& undesired_node = {});
  void check_in(service_type type, std::shared_ptr<http_session> session);

  std::shared_ptr<http_session> open_http_session(service_type type,
                                                  const cluster_credentials& credentials,
                                                  const std::string& hostname,
                                                  std::uint16_t port,
                                                  const std::string& node_uuid);

  node_endpoint find_node_endpoint(service_type type, const std::string& preferred_node);
  node_endpoint next_node_endpoint(service_type type);
  node_endpoint pick_node_endpoint(service_type type, const std::string& undesired_node);
  // Splits at the last ':'; the port keeps the low 16 bits of the number. A port part that does
  // not begin with a number, or does not fit 32 bits, throws std::invalid_argument or
  // std::out_of_range.
  static std::pair<std::string, std::uint16_t> split_host_port(const std::string& address);

  // Connects the session and calls back with a connected session; a failed connect cycle is
  // followed by a new session to the next node, until one connects, no node is left
  // (service_not_available), the session is stopped or the manager closed (request_canceled), or
  // a deadline passes (the callback is then not called).
  void connect_then_callback(std::shared_ptr<http_session> session,
                             const std::string& preferred_node,
                             std::chrono::steady_clock::time_point first_deadline,
                             std::chrono::steady_clock::time_point second_deadline,
                             utils::movable_function<void(std::error_code, std::shared_ptr<http_session>)>&& callback);

  void add_to_deferred_queue(deferred_callback&& callback);
  // The configured check and the append happen under the queue's lock, so a drain can never
  // leave the callback behind. `callback` is moved from only when the outcome is `queued`;
  // with `failed` the stored bootstrap error is copied to `error` (none once the manager is closed).
  defer_outcome try_defer(deferred_callback& callback, std::optional<impl::bootstrap_error>& error);
  void drain_deferred_queue(bootstrap_result result);
  // try_defer, and with the outcome `configured` the callback run at once (with success).
  defer_outcome defer_or_run(deferred_callback& callback, std::optional<impl::bootstrap_error>& error);

  // The check-out of the dispatch step: a session for the service, or request_canceled (the
  // session stopped) once the manager is closed, so that nothing is sent after close_all_sessions.
  std::pair<std::error_code, std::shared_ptr<http_session>> take_session(service_type type,
                                                                         const cluster_credentials& credentials,
                                                                         const dispatch_nodes& nodes);

  // Runs one request of an HTTP request type as a command on a session of its service; before the
  // first configuration it waits in the deferred queue. The handler gets the type's response
  // exactly once, possibly before execute returns, and never under one of the manager's locks.
  // These are defined in core/io/http_command_dispatch.hxx.
  template<typename Request, typename Handler>
  void execute(Request request, Handler&& handler, const cluster_credentials& credentials);
  template<typename Request, typename Handler>
  void defer_command(Request request, Handler&& handler, const cluster_credentials& credentials);
  // The dispatch step of a started command: take_session, then attach_and_send; a check-out
  // failure is the command's outcome.
  template<typename Command>
  void dispatch_command(const std::shared_ptr<Command>& command,
                        const cluster_credentials& credentials,
                        const dispatch_nodes& nodes);
  // The rest of the step for a session already taken: the configuration snapshot and the session
  // attached to the command (a command that has completed meanwhile gets neither, and the session
  // goes back unused), then the send, or connect_then_send first. An attached session goes back
  // with the command's outcome.
  template<typename Command>
  void attach_and_send(std::shared_ptr<http_session> session,
                       const std::shared_ptr<Command>& command,
                       const std::string& failover_node);
  // Connects the command's session and sends; a failed connect moves on to another node (or, with
  // `reconnect`, tries the same session again) until the command's deadlines end it.
  template<typename Command>
  void connect_then_send(std::shared_ptr<http_session> session,
                         std::shared_ptr<Command> command,
                         const std::string& preferred_node,
                         bool reconnect);
  // The command's route to a new check-out, on `nodes`: a resend whose session can take no more,
  // and a request whose connection closed before it was written, take it.
  template<typename Request>
  void install_redispatch(const std::shared_ptr<operations::http_command<Request>>& command,
                          const cluster_credentials& credentials,
                          const dispatch_nodes& nodes);

  // Pings every requested HTTP service of every node of the configuration, each on a fresh
  // session, one record per endpoint to the collector. Key-value is not pinged here.
  void ping(std::set<service_type> services,
            std::optional<std::chrono::milliseconds> timeout,
            std::shared_ptr<diag::ping_collector> collector,
            const cluster_credentials& credentials);

  // The configuration as it stands, shared: later changes make a new one.
  [[nodiscard]] std::shared_ptr<const topology::configuration> config_snapshot() const;

  // Appends the record of every session it holds, by service: the busy ones, then the idle ones,
  // then those still connecting, each pool in service order; under the session mutex.
  void export_diag_info(std::map<service_type, std::vector<diag::endpoint_diag_info>>& result) const;
  // Numbers of sessions per list, for diagnostics and tests.
  [[nodiscard]] std::size_t busy_count(service_type type) const;
  [[nodiscard]] std::size_t idle_count(service_type type) const;
  [[nodiscard]] std::size_t pending_count(service_type type) const;

private:
  // a vector: check-in walks the busy list on every exchange, and contiguous entries make that cheap
  using session_list = std::vector<std::shared_ptr<http_session>>;

  // The idle timeout for a session that may go back to the pool (it asked for keep-alive and its
  // node is still in the configuration), read under one lock; nothing when it may not.
  std::optional<std::chrono::milliseconds> idle_timeout_if_kept(const std::shared_ptr<http_session>& session);
  // The default timeout of the service's requests under the current options.
  std::chrono::milliseconds default_timeout(service_type type) const;
  // The preferred node when one is named, else the next by round robin; port 0 when none.
  node_endpoint choose_node_endpoint(service_type type, const std::string& preferred_node);
  // After a check-out by the dispatch: true (and the session stopped) once the manager is
  // closed, so that nothing is sent after close_all_sessions.
  bool drop_if_closed(const std::shared_ptr<http_session>& session);
  // Moves a session that has just connected from the pending to the busy list.
  void mark_busy(const std::shared_ptr<http_session>& session);
  // A command of the request type on this manager's context, timeouts and telemetry.
  template<typename Request>
  std::shared_ptr<operations::http_command<Request>> make_command(Request&& request);
  // connect_then_send's continuation, once the session's connect cycle has ended.
  template<typename Command>
  void after_connect(std::shared_ptr<http_session> session,
                     const std::shared_ptr<Command>& command,
                     const std::string& preferred_node,
                     bool reconnect);
  template<typename Request>
  void redispatch(const std::shared_ptr<operations::http_command<Request>>& command,
                  const cluster_credentials& credentials,
                  const dispatch_nodes& nodes);
  // A new session in the pending list; empty once the manager is closed.
  std::shared_ptr<http_session> open_pending_session(service_type type,
                                                     const cluster_credentials& credentials,
                                                     const std::string& hostname,
                                                     std::uint16_t port,
                                                     const std::string& node_uuid);

  const std::string client_id_;
  asio::io_context& ctx_;
  asio::ssl::context& tls_;
  std::shared_ptr<tracing::tracer_wrapper> tracer_{};
  std::shared_ptr<metrics::meter_wrapper> meter_{};
  std::shared_ptr<app_telemetry_meter> app_telemetry_meter_{};

  cluster_options options_{};
  topology::configuration config_{};
  // config_ as handed to request encoders; replaced with config_, under config_mutex_
  std::shared_ptr<const topology::configuration> config_snapshot_{};
  // counts the configurations applied (0: none yet); under config_mutex_
  std::uint64_t config_generation_{ 0 };
  mutable std::mutex config_mutex_{};

  std::map<service_type, session_list> busy_sessions_{};
  std::map<service_type, session_list> idle_sessions_{};
  std::map<service_type, session_list> pending_sessions_{};
  std::size_t round_robin_index_{ 0 };
  std::mutex round_robin_mutex_{};
  mutable std::mutex sessions_mutex_{};

  query_cache query_cache_{};
  std::atomic_bool configured_{ false };
  std::atomic<std::chrono::milliseconds::rep> dispatch_timeout_{ 0 };
  std::atomic_bool allow_fast_fail_{ true };
  // set by close_all_sessions: the connect step opens no further sessions
  std::atomic_bool closed_{ false };

  std::deque<deferred_callback> deferred_queue_{};
  std::mutex deferred_queue_mutex_{};

  std::optional<impl::bootstrap_error> stored_bootstrap_error_{};
  mutable std::mutex stored_bootstrap_error_mutex_{};
};
} // namespace tarnwick::core::io
