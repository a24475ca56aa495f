#pragma once

// Runs Quellar queries: each call becomes one pending query operation that sends the request,
// retries it with back-off, times it out at its deadline and hands the caller the rows.

#include "core/pending_operation.hxx"
#include "core/quellar/error.hxx"
#include "core/quellar/query_options.hxx"
#include "core/quellar/query_result.hxx"
#include "core/utils/movable_function.hxx"

#include <tl/expected.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace asio {
class io_context;
} // namespace asio

namespace tarnwick::core {
class http_component;
} // namespace tarnwick::core

namespace tarnwick::core::quellar {
class query_component_impl;

// Called once: with a result and the no-error value, or with no result and the error.
using query_callback = utils::movable_function<void(std::optional<query_result>, error)>;

// The started operation (its cancel handle), or the error that kept it from starting; the
// callback has then been given the same error.
using query_start_result = tl::expected<std::shared_ptr<pending_operation>, error>;

class query_component
{
public:
  // `default_timeout` is used by queries that do not name their own. Operations run their timers
  // on `io`.
  query_component(asio::io_context& io, http_component http, std::chrono::milliseconds default_timeout);

  [[nodiscard]] query_start_result execute_query(const query_options& options, query_callback&& callback);

private:
  std::shared_ptr<query_component_impl> impl_;
};
} // namespace tarnwick::core::quellar
