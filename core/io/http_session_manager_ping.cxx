/*
 * Pings the requested services on the configured nodes by sending a no-op HTTP command over a
 * pending session, and turns the outcome into a record for the collector. For each node and
 * service that has a port, ping starts the command with its callback first, then attaches the
 * session and connects. The callback builds the record, reports it and passes the session to
 * check_in.
 */
#include "core/diag/ping_collector.hxx"
#include "core/io/http_command_dispatch.hxx"
#include "core/io/http_noop.hxx"
#include "core/io/http_session_manager.hxx"

#include <fmt/core.h>

#include <array>

namespace tarnwick::core::io {
namespace {
// The order in which a node's services are pinged.
constexpr std::array<service_type, 6> pinged_services{
  service_type::query, service_type::analytics, service_type::search,
  service_type::views, service_type::eventing,  service_type::mgmt,
};

// Latency runs from start to this call, so it includes connecting as well as the exchange, and is
// cut to whole microseconds: 1,500,900 ns gives 1500. Without an error the state keeps its default
// and status goes unused.
diag::endpoint_ping_info
ping_record(service_type type,
            const http_session* session,
            std::chrono::steady_clock::time_point start,
            std::error_code ec,
            std::uint32_t status)
{
  diag::endpoint_ping_info info{};
  info.type = type;
  info.latency = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  if (session != nullptr) {
    info.id = session->id();
    info.remote = session->remote_address();
    // With no remote address known, the record still names the target by hostname and port.
    if (info.remote.empty()) {
      info.remote = fmt::format("{}:{}", session->hostname(), session->port());
    }
    info.local = session->local_address();
  }
  if (ec) {
    info.state = (ec == errc::common::ambiguous_timeout || ec == errc::common::unambiguous_timeout)
                   ? diag::ping_state::timeout
                   : diag::ping_state::error;
    info.error = fmt::format("code={}, message={}, http_code={}", ec.value(), ec.message(), status);
  }
  return info;
}
} // namespace

void
http_session_manager::ping(std::set<service_type> services,
                           std::optional<std::chrono::milliseconds> timeout,
                           std::shared_ptr<diag::ping_collector> collector,
                           const cluster_credentials& credentials)
{
  std::vector<topology::configuration::node> nodes;
  cluster_options options;
  {
    // Copying under the lock lets the loop below run without holding it, over a node list that
    // cannot change midway.
    std::scoped_lock lock(config_mutex_);
    nodes = config_.nodes;
    options = options_;
  }
  using command_type = operations::http_command<operations::http_noop_request>;
  for (const auto& node : nodes) {
    for (auto type : pinged_services) {
      if (services.count(type) == 0) {
        continue;
      }
      // The fallback of 0 marks a service this node does not offer; it is skipped before a
      // reporter is built for it.
      const auto port = node.port_or(options.network, type, options.enable_tls, 0);
      if (port == 0) {
        continue;
      }
      auto session = open_pending_session(type, credentials, node.hostname_for(options.network), port, node.node_uuid);
      if (!session) {
        // closed: there is nothing left to ping
        return;
      }
      operations::http_noop_request request{};
      request.type = type;
      request.timeout = timeout;
      auto command = std::make_shared<command_type>(
        ctx_, request, tracer_, meter_, app_telemetry_meter_, default_timeout(type), dispatch_timeout());
      command->set_configuration(config_snapshot());
      const auto start = std::chrono::steady_clock::now();
      // The command is captured weakly so that its own handler does not keep it alive. If it is
      // already gone, session is null and the record lacks id and addresses.
      command->start([start,
                      self = shared_from_this(),
                      type,
                      weak = std::weak_ptr<command_type>(command),
                      reporter = collector->build_reporter()](bootstrap_result result, io::http_response&& response) {
        auto command = weak.lock();
        auto session = command ? command->session() : nullptr;
        reporter->report(ping_record(type, session.get(), start, error_code_of(result), response.status_code));
        self->check_in(type, std::move(session));
      });
      command->set_session(session);
      connect_then_send(std::move(session), std::move(command), {}, true);
    }
  }
}
} // namespace tarnwick::core::io
