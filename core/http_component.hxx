#pragma once

#include "core/bootstrap_result.hxx"
#include "core/buffered_http_response.hxx"
#include "core/cluster.hxx"
#include "core/http_request.hxx"
#include "core/http_response.hxx"
#include "core/pending_operation.hxx"
#include "core/utils/movable_function.hxx"

#include <asio/io_context.hpp>

#include <tl/expected.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <system_error>

namespace tarnwick::core {
class http_component_impl;

// The Quellar client's way to the cluster's HTTP services: one request, one operation that
// completes exactly once. Before the cluster has a configuration, requests wait in the session
// manager's deferred queue (no timer runs meanwhile).
class http_component
{
public:
  using streaming_callback = utils::movable_function<void(http_response, bootstrap_result)>;
  using buffered_callback = utils::movable_function<void(buffered_http_response, std::error_code)>;

  // Requests go through the cluster's session manager, with the credentials of its origin unless
  // the request names its own.
  http_component(asio::io_context& ctx, core::cluster cluster);

  // The callback gets the status and headers as soon as they are in; the body is pulled through
  // the response. Returns the operation's cancel handle, or the error that kept the request from
  // being accepted (the callback then never runs).
  [[nodiscard]] tl::expected<std::shared_ptr<pending_operation>, bootstrap_result> do_http_request(
    const http_request& request,
    streaming_callback&& callback);
  // The callback gets the whole response.
  [[nodiscard]] tl::expected<std::shared_ptr<pending_operation>, std::error_code> do_http_request_buffered(
    const http_request& request,
    buffered_callback&& callback);

  // How long a connection given back to the pool is kept unused before it is closed; the
  // options' default once the cluster has been closed.
  [[nodiscard]] std::chrono::milliseconds idle_connection_timeout() const;

  // The hook runs once when the cluster is closed (see cluster::on_close).
  [[nodiscard]] utils::close_hooks::subscription on_close(utils::close_hooks::hook&& hook) const;
  // Nothing once the cluster's close has run (see cluster::try_on_close).
  [[nodiscard]] std::optional<utils::close_hooks::subscription> try_on_close(utils::close_hooks::hook&& hook) const;

private:
  std::shared_ptr<http_component_impl> impl_;
};
} // namespace tarnwick::core
