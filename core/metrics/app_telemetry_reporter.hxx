#pragma once

#include "core/cluster_credentials.hxx"
#include "core/cluster_options.hxx"
#include "core/config_listener.hxx"

#include <asio/io_context.hpp>
#include <asio/ssl/context.hpp>

#include <memory>

namespace tarnwick::core {
class app_telemetry_meter;
class app_telemetry_reporter_impl;

// Keeps one WebSocket connection to one of the cluster's telemetry collectors (the configured
// endpoint, or the nodes of the cluster map), over which the collector pulls the meter's report;
// reconnects after failures, moving on through the endpoints with back-off.
class app_telemetry_reporter : public config_listener
{
public:
  app_telemetry_reporter(std::shared_ptr<app_telemetry_meter> meter,
                         const cluster_options& options,
                         const cluster_credentials& credentials,
                         asio::io_context& ctx,
                         asio::ssl::context& tls);
  // Does not stop the connection: call stop.
  ~app_telemetry_reporter() override;
  app_telemetry_reporter(const app_telemetry_reporter&) = delete;
  app_telemetry_reporter& operator=(const app_telemetry_reporter&) = delete;
  app_telemetry_reporter(app_telemetry_reporter&&) = delete;
  app_telemetry_reporter& operator=(app_telemetry_reporter&&) = delete;

  void update_config(topology::configuration config) override;
  // Final: disables the meter and ends the dialer and the session.
  void stop();

private:
  std::shared_ptr<app_telemetry_reporter_impl> impl_;
};
} // namespace tarnwick::core
