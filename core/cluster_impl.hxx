#pragma once

// What a cluster handle shares: identity, TLS context, HTTP session manager, configuration
// tracker, observers and the one retry timer of the background open. Private to the core.

#include "core/io/mcbp_session.hxx"
#include "core/origin.hxx"
#include "core/topology/service_type.hxx"
#include "core/utils/close_hooks.hxx"
#include "core/utils/movable_function.hxx"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace tarnwick::core {
class bucket;
namespace diag {
struct diagnostics_report;
struct ping_report;
} // namespace diag
namespace topology {
struct configuration;
enum class bucket_capability : std::uint8_t;
} // namespace topology
namespace mcbp {
class queue_request;
} // namespace mcbp
class app_telemetry_meter;
class app_telemetry_reporter;
namespace io {
class http_session_manager;
class cluster_config_tracker;
} // namespace io
namespace impl {
class dns_srv_tracker;
} // namespace impl
namespace tracing {
class tracer_wrapper;
} // namespace tracing
namespace metrics {
class meter_wrapper;
} // namespace metrics

// Always made with std::make_shared: every asynchronous step holds a shared reference, so pending
// work keeps the implementation alive after the last handle is gone.
class cluster_impl : public std::enable_shared_from_this<cluster_impl>
{
public:
  explicit cluster_impl(asio::io_context& ctx);
  cluster_impl(const cluster_impl&) = delete;
  cluster_impl& operator=(const cluster_impl&) = delete;
  cluster_impl(cluster_impl&&) = delete;
  cluster_impl& operator=(cluster_impl&&) = delete;
  ~cluster_impl();

  // Calls of open_in_background on one cluster must not overlap.
  void open_in_background(core::origin origin, utils::movable_function<void(std::error_code)>&& handler);
  void close(utils::movable_function<void()>&& handler);
  // The hook runs once, first in the close task (posted to the I/O context when added after it).
  [[nodiscard]] utils::close_hooks::subscription on_close(utils::close_hooks::hook&& hook);
  // Like on_close until the close task has run; after it, nothing (the hook is dropped).
  [[nodiscard]] std::optional<utils::close_hooks::subscription> try_on_close(utils::close_hooks::hook&& hook);
  // The connection reports (cluster_diagnostics.cxx): without an id a fresh UUID text; a stopped
  // cluster answers at once with no services, otherwise the handler runs on the I/O thread. An
  // empty service set pings all seven services; with a bucket only its key-value sessions.
  void build_diagnostics_report(std::optional<std::string> report_id,
                                utils::movable_function<void(diag::diagnostics_report)>&& handler);
  void ping_services(std::optional<std::string> report_id,
                     std::optional<std::string> bucket_name,
                     std::set<service_type> services,
                     std::optional<std::chrono::milliseconds> timeout,
                     utils::movable_function<void(diag::ping_report)>&& handler);
  // Opens in the foreground over one key-value session of the cluster's own: success means the
  // cluster has its first configuration; every failure closes the cluster before the handler
  // hears of it. Must not overlap with another open or with close.
  void open(core::origin origin, utils::movable_function<void(std::error_code)>&& handler);

  [[nodiscard]] std::pair<std::error_code, core::origin> origin() const;
  [[nodiscard]] std::pair<std::error_code, std::shared_ptr<io::http_session_manager>> http_session_manager() const;
  [[nodiscard]] asio::io_context& io_context() const { return ctx_; }

  // HTTP request types: through the session manager with the origin's credentials; key-value
  // request types: through their bucket, opened first when it is not open. Defined in
  // core/cluster_execute.hxx. An rvalue request is moved along the whole path, an lvalue copied once.
  template<typename Request, typename Handler>
  void execute(Request&& request, Handler&& handler);
  [[nodiscard]] bool is_stopped() const noexcept { return stopped_; }

  // The bucket registry (cluster_buckets.cxx). Two opens of one name make one bucket; the second
  // answers at once, also while the first still bootstraps.
  void open_bucket(const std::string& bucket_name, utils::movable_function<void(std::error_code)>&& handler);
  [[nodiscard]] std::shared_ptr<bucket> lookup_bucket(const std::string& bucket_name) const;
  void release_bucket(const std::string& bucket_name, utils::movable_function<void(std::error_code)>&& handler);
  // Opens the bucket first when it is not open.
  void with_bucket_configuration(
    const std::string& bucket_name,
    utils::movable_function<void(std::error_code, std::shared_ptr<const topology::configuration>)>&& handler);
  // In name order, without the registry's lock held.
  void snapshot_buckets(const std::function<void(std::shared_ptr<bucket>)>& handler) const;
  std::error_code direct_dispatch(const std::string& bucket_name, std::shared_ptr<mcbp::queue_request> request);
  std::error_code direct_re_queue(const std::string& bucket_name,
                                  std::shared_ptr<mcbp::queue_request> request,
                                  bool is_retry);

private:
  using retry_callback = utils::movable_function<void()>;

  // The HTTP road of execute: a closed cluster and a refused cluster capability are answered at
  // once, everything else goes to the session manager. Defined in core/cluster_execute.hxx.
  template<typename Request, typename Handler>
  void dispatch_http(Request&& request, Handler&& handler);
  // Sends the request only when its bucket's configuration declares the capability; otherwise
  // feature_not_available, or the error of opening the bucket or reading its configuration.
  template<typename Request, typename Handler>
  void execute_with_bucket_capability_check(Request request, topology::bucket_capability wanted, Handler&& handler);

  // Stores the origin; invalid_argument (and the cluster stopped) when it has no node.
  std::error_code adopt_origin(core::origin&& origin);
  // A DNS SRV tracker, kept as the member, for the next bootstrap node's host name.
  std::pair<std::string, std::shared_ptr<impl::dns_srv_tracker>> next_dns_srv_tracker();
  void wire_observers();
  // The TLS context, then the DNS SRV step or the open itself; a trust file, trust text or client
  // certificate that cannot be read is answered (invalid_argument, open_in_background's answer
  // too) and the whole step retried after the pause.
  std::error_code start_background_open();
  // Adds the trust sources and the client certificate chain and key to the TLS context; a file or
  // a trust text that cannot be loaded is reported to the session manager as a bootstrap error
  // that names the file or the text and the reason.
  std::error_code configure_tls_context();
  void do_background_dns_srv_open();
  void do_background_open();
  void create_cluster_sessions();
  // Runs the callback once after the delay on the I/O thread, unless a newer request replaces it
  // or the cluster stops first.
  void backoff_then_retry(std::chrono::milliseconds delay, retry_callback&& callback);
  // The foreground open's TLS set-up, session and bootstrap.
  void do_open(utils::movable_function<void(std::error_code)>&& handler);
  void on_foreground_bootstrap(std::error_code ec,
                               const std::string& session_id,
                               const topology::configuration& config,
                               utils::movable_function<void(std::error_code)>&& handler);
  // Part of the close task: every bucket of the registry is closed.
  void close_buckets();

  const std::string id_;
  asio::io_context& ctx_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_guard_;
  asio::ssl::context tls_context_;
  // Readers on any thread (origin(), http_session_manager()) against the DNS step and the close
  // on the I/O thread.
  mutable std::mutex state_mutex_{};
  // set under state_mutex_ by the close task
  bool torn_down_{ false };
  std::shared_ptr<io::http_session_manager> session_manager_;
  // what is built on the cluster and must end with it; run by the close task
  std::shared_ptr<utils::close_hooks> close_hooks_;
  std::shared_ptr<app_telemetry_reporter> app_telemetry_reporter_{};
  // The foreground open's session, under state_mutex_: made on the caller's thread, emptied by
  // its stop handler or the close task on the I/O thread.
  std::optional<io::mcbp_session> kv_session_{};
  std::shared_ptr<impl::dns_srv_tracker> dns_srv_tracker_{};
  core::origin origin_{};
  std::shared_ptr<tracing::tracer_wrapper> tracer_{};
  std::shared_ptr<metrics::meter_wrapper> meter_{};
  std::atomic_bool stopped_{ false };
  // made with the cluster, disabled by close
  std::shared_ptr<app_telemetry_meter> app_telemetry_meter_;
  std::shared_ptr<io::cluster_config_tracker> config_tracker_{};
  asio::steady_timer retry_timer_;
  std::atomic_bool background_open_started_{ false };
  // guards only the map: no bucket operation or handler runs under it
  mutable std::mutex bucket_mutex_{};
  std::map<std::string, std::shared_ptr<bucket>> bucket_map_{};
};
} // namespace tarnwick::core
