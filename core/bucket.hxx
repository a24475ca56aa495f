#pragma once

// The key-value side of one opened bucket: one key-value session per data node of the bucket's
// cluster map, the map itself, the work that waits for the first map, and the map's polling.

#include "core/config_listener.hxx"
#include "core/protocol/hello_feature.hxx"
#include "core/utils/movable_function.hxx"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace asio {
class io_context;
namespace ssl {
class context;
} // namespace ssl
} // namespace asio

namespace tarnwick {
class retry_strategy;
} // namespace tarnwick

namespace tarnwick::core {
namespace diag {
class ping_reporter;
struct endpoint_diag_info;
} // namespace diag
enum class service_type : std::uint8_t;
class origin;
class document_id;
namespace impl {
class bootstrap_state_listener;
} // namespace impl
namespace io {
class mcbp_session;
} // namespace io
namespace mcbp {
class queue_request;
} // namespace mcbp
namespace tracing {
class tracer_wrapper;
} // namespace tracing
namespace metrics {
class meter_wrapper;
} // namespace metrics
class app_telemetry_meter;
class bucket_impl;

// Always made with std::make_shared. Destroying the handle closes the bucket.
class bucket
  : public config_listener
  , public std::enable_shared_from_this<bucket>
{
public:
  using bootstrap_handler = utils::movable_function<void(std::error_code, topology::configuration)>;
  using configuration_handler =
    utils::movable_function<void(std::error_code, std::shared_ptr<const topology::configuration>)>;
  using deferred_command = utils::movable_function<void(std::error_code)>;

  // The TLS context must outlive the bucket; it serves every session when the options ask for TLS.
  bucket(std::string client_id,
         asio::io_context& ctx,
         asio::ssl::context& tls,
         std::shared_ptr<tracing::tracer_wrapper> tracer,
         std::shared_ptr<metrics::meter_wrapper> meter,
         std::string name,
         origin origin,
         std::vector<protocol::hello_feature> known_features,
         std::shared_ptr<impl::bootstrap_state_listener> state_listener);
  bucket(const bucket&) = delete;
  bucket& operator=(const bucket&) = delete;
  bucket(bucket&&) = delete;
  bucket& operator=(bucket&&) = delete;
  ~bucket() override;

  // Opens the first session; the handler is posted to the I/O context once that session's
  // bootstrap has ended. A failed bootstrap is not retried here.
  void bootstrap(bootstrap_handler&& handler);
  // Runs once: stops the poll and every session, answers deferred work with request_canceled.
  void close();
  // The current map, or once the first map has arrived; configuration_not_available once closed.
  void with_configuration(configuration_handler&& handler);
  // Told of every accepted map, without a lock of the bucket held.
  void on_configuration_update(std::shared_ptr<config_listener> listener);
  // Runs with success after a session has bootstrapped, with request_canceled at close; at once
  // with request_canceled (and that code returned) once closed.
  std::error_code defer_command(deferred_command&& command);

  // Runs one key-value request; the handler gets the request type's response exactly once (at
  // once, with request_canceled, when the bucket is closed). Defined in core/bucket_execute.hxx.
  template<typename Request, typename Handler>
  void execute(Request&& request, Handler&& handler);
  // The same for a caller that holds the bucket already: its reference goes to the command.
  template<typename Request, typename Handler>
  static void execute(std::shared_ptr<bucket> self, Request&& request, Handler&& handler);
  // Writes a command to its node's session, or holds it back until there is one. Defined in
  // core/bucket_execute.hxx.
  template<typename Command>
  void map_and_send(const std::shared_ptr<Command>& command);

  // (partition, node index) of the identifier's key; (0, none) without a map.
  [[nodiscard]] std::pair<std::uint16_t, std::optional<std::size_t>> map_id(const document_id& id) const;
  // A candidate session key in round-robin order; may name no session.
  [[nodiscard]] std::size_t next_session_index();
  [[nodiscard]] std::optional<io::mcbp_session> find_session_by_index(std::size_t index) const;
  // The map's revision text, "<no-config>" without a map.
  [[nodiscard]] std::string config_rev() const;
  [[nodiscard]] std::chrono::milliseconds default_timeout() const;
  [[nodiscard]] std::shared_ptr<tarnwick::retry_strategy> default_retry_strategy() const;
  [[nodiscard]] bool is_closed() const;
  [[nodiscard]] bool is_configured() const;
  [[nodiscard]] const std::string& name() const;
  [[nodiscard]] const std::string& client_id() const;
  // the bucket's own, fixed when it is made: read by every command, so handed out, not copied
  [[nodiscard]] const std::shared_ptr<tracing::tracer_wrapper>& tracer() const;
  [[nodiscard]] const std::shared_ptr<metrics::meter_wrapper>& meter() const;
  [[nodiscard]] asio::io_context& io_context() const;
  // Set once by the registry before the bucket is shared; empty in a bucket made alone.
  void set_app_telemetry_meter(std::shared_ptr<core::app_telemetry_meter> meter);
  [[nodiscard]] const std::shared_ptr<core::app_telemetry_meter>& app_telemetry_meter() const;
  // Asks one bootstrapped session for the current map; the reply arrives as a new map.
  void fetch_config();

  // Pings every session in key order, each with a new reporter from `build_reporter`.
  void ping(const std::function<std::shared_ptr<diag::ping_reporter>()>& build_reporter,
            std::optional<std::chrono::milliseconds> timeout = {}) const;
  // Appends every session's record, in key order, to the list of the key-value service.
  void export_diag_info(std::map<service_type, std::vector<diag::endpoint_diag_info>>& result) const;

  // Pre-encoded packets: refused once closed, held back until the first map.
  std::error_code direct_dispatch(std::shared_ptr<mcbp::queue_request> request);
  std::error_code direct_re_queue(std::shared_ptr<mcbp::queue_request> request, bool is_retry);

  void update_config(topology::configuration config) override;

private:
  std::shared_ptr<bucket_impl> impl_;
};
} // namespace tarnwick::core
