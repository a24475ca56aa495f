#pragma once

// The Quellar client's single entry point: queries, database management and raw HTTP requests,
// all over one HTTP component of the agent's cluster.

#include "core/bootstrap_result.hxx"
#include "core/http_component.hxx"
#include "core/http_request.hxx"
#include "core/pending_operation.hxx"
#include "core/quellar/agent_config.hxx"
#include "core/quellar/management_component.hxx"
#include "core/quellar/management_options.hxx"
#include "core/quellar/query_component.hxx"
#include "core/quellar/query_options.hxx"

#include <tl/expected.hpp>

#include <memory>
#include <system_error>

namespace asio {
class io_context;
} // namespace asio

namespace tarnwick::core::quellar {
class agent_impl;

// Copies share one agent. It must outlive the I/O thread's work for its operations.
class agent
{
public:
  agent(asio::io_context& io, quellar_agent_config config);

  // A query without its own timeout gets the configuration's query_timeout.
  [[nodiscard]] query_start_result execute_query(const query_options& options, query_callback&& callback);

  [[nodiscard]] management_result create_database(const create_database_options& options,
                                                  management_component::status_callback&& callback);
  [[nodiscard]] management_result drop_database(const drop_database_options& options,
                                                management_component::status_callback&& callback);
  [[nodiscard]] management_result list_databases(const list_databases_options& options,
                                                 management_component::list_callback&& callback);

  [[nodiscard]] tl::expected<std::shared_ptr<pending_operation>, bootstrap_result> send_raw_http(
    const http_request& request,
    http_component::streaming_callback&& callback);
  [[nodiscard]] tl::expected<std::shared_ptr<pending_operation>, std::error_code> send_raw_http_buffered(
    const http_request& request,
    http_component::buffered_callback&& callback);

private:
  std::shared_ptr<agent_impl> impl_;
};
} // namespace tarnwick::core::quellar
