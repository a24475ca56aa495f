#pragma once

// A cluster connection as applications and the binding hold it. Copies share one connection.

#include "core/origin.hxx"
#include "core/topology/service_type.hxx"
#include "core/utils/close_hooks.hxx"
#include "core/utils/movable_function.hxx"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace asio {
class io_context;
} // namespace asio

namespace tarnwick::core {
namespace io {
class http_session_manager;
} // namespace io
namespace mcbp {
class queue_request;
} // namespace mcbp
namespace topology {
struct configuration;
} // namespace topology
namespace diag {
struct diagnostics_report;
struct ping_report;
} // namespace diag
class bucket;
class cluster_impl;
namespace operations {
template<typename Request>
struct with_legacy_durability;
} // namespace operations

class cluster
{
public:
  // The cluster runs on `ctx`: the I/O thread's run returns only after close.
  explicit cluster(asio::io_context& ctx);

  // Answers before it returns, on the caller's thread: success means the open has started; failed
  // steps (DNS SRV, trust file, first bootstrap) are retried every 500 ms until close.
  void open_in_background(const core::origin& origin, utils::movable_function<void(std::error_code)>&& handler);
  // Answers once the cluster has its first configuration, or with the error that closed it. Only
  // an origin moved in keeps its connection string text (copies drop it) for the open's log line.
  void open(core::origin origin, utils::movable_function<void(std::error_code)>&& handler);
  // The handler runs once, on the I/O thread (at once when the cluster is already stopped).
  void close(utils::movable_function<void()>&& handler);
  // Hangs a hook on the close: it runs once, on the I/O thread, at the start of the close task
  // (posted at once when that has run already), unless the subscription has gone before.
  [[nodiscard]] utils::close_hooks::subscription on_close(utils::close_hooks::hook&& hook) const;
  // Like on_close until the close task has run; after it (and on a handle without a cluster),
  // nothing: the hook is dropped, not posted, and the caller knows that the cluster has closed.
  [[nodiscard]] std::optional<utils::close_hooks::subscription> try_on_close(utils::close_hooks::hook&& hook) const;

  // cluster_closed once the cluster is stopped.
  [[nodiscard]] std::pair<std::error_code, core::origin> origin() const;
  [[nodiscard]] std::pair<std::error_code, std::shared_ptr<io::http_session_manager>> http_session_manager() const;
  [[nodiscard]] asio::io_context& io_context() const;

  // Runs one request of an HTTP request type; the handler gets the type's response once (at
  // once, with cluster_closed, when the cluster is stopped). Defined in core/cluster_execute.hxx.
  template<typename Request, typename Handler>
  void execute(Request request, Handler&& handler) const;
  // A mutation with client-side durability: answered once the copies have it as asked.
  // Defined in core/cluster_execute.hxx.
  template<typename Request, typename Handler>
  void execute(operations::with_legacy_durability<Request> request, Handler&& handler) const;

  // Open buckets, one per name; every operation answers cluster_closed once the cluster is
  // stopped. The open's handler runs when the bucket's first session has bootstrapped.
  void open_bucket(const std::string& bucket_name, utils::movable_function<void(std::error_code)>&& handler);
  [[nodiscard]] std::shared_ptr<bucket> lookup_bucket(const std::string& bucket_name) const;
  void release_bucket(const std::string& bucket_name, utils::movable_function<void(std::error_code)>&& handler);
  void with_bucket_configuration(
    const std::string& bucket_name,
    utils::movable_function<void(std::error_code, std::shared_ptr<const topology::configuration>)>&& handler);
  void snapshot_buckets(const std::function<void(std::shared_ptr<bucket>)>& handler) const;
  std::error_code direct_dispatch(const std::string& bucket_name, std::shared_ptr<mcbp::queue_request> request);
  std::error_code direct_re_queue(const std::string& bucket_name,
                                  std::shared_ptr<mcbp::queue_request> request,
                                  bool is_retry);

  // Every session the cluster holds, with its state; no traffic. Without an id a fresh UUID.
  void build_diagnostics_report(std::optional<std::string> report_id,
                                utils::movable_function<void(diag::diagnostics_report)>&& handler) const;
  // One record per pinged endpoint, answered when every ping has reported: the cluster's own
  // key-value session, every bucket's and the HTTP services of every node (all seven services
  // when the set is empty); with a bucket name only that bucket's sessions.
  void ping_services(std::optional<std::string> report_id,
                     std::optional<std::string> bucket_name,
                     std::set<service_type> services,
                     std::optional<std::chrono::milliseconds> timeout,
                     utils::movable_function<void(diag::ping_report)>&& handler) const;

  [[nodiscard]] explicit operator bool() const noexcept { return impl_ != nullptr; }
  // "#<cluster:{handle} impl={implementation}, use_count={owners}>", for log lines; "(none)"
  // twice without an implementation.
  [[nodiscard]] std::string to_string() const;

private:
  std::shared_ptr<cluster_impl> impl_;
};
} // namespace tarnwick::core
