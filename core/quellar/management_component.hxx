#pragma once

// Creating, dropping and listing Quellar databases: each operation is one statement, POSTed to
// "/api/v1/request" through the HTTP component and collected whole.

#include "core/pending_operation.hxx"
#include "core/quellar/error.hxx"
#include "core/quellar/management_options.hxx"
#include "core/utils/json.hxx"
#include "core/utils/movable_function.hxx"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarnwick::core {
class http_component;
} // namespace tarnwick::core

namespace tarnwick::core::quellar {
class management_component_impl;

// The started operation (its cancel handle), or the error that kept it from starting; in that case
// the callback never runs.
using management_result = tl::expected<std::shared_ptr<pending_operation>, error>;

class management_component
{
public:
  using status_callback = utils::movable_function<void(error)>;
  using list_callback = utils::movable_function<void(std::vector<database_entry>, error)>;

  // `timeout` is used by requests that do not name their own.
  management_component(http_component http, std::chrono::milliseconds timeout);

  // A name holding a backtick is refused with client_errc::invalid_argument before anything is
  // sent: it could otherwise end the quoted name and rewrite the statement.
  [[nodiscard]] management_result create_database(const create_database_options& options, status_callback&& callback);
  [[nodiscard]] management_result drop_database(const drop_database_options& options, status_callback&& callback);
  [[nodiscard]] management_result list_databases(const list_databases_options& options, list_callback&& callback);

private:
  std::shared_ptr<management_component_impl> impl_;
};

// The error a management response reports: none without "errors" or with an empty array;
// otherwise generic_quellar_error (invalid_credential for HTTP 401), turned into invalid_credential
// by server code 20000 and into timeout by 21002 (the last such entry wins), with the context
// {"http_status": the status as a string, "errors": [{"code", "msg"}...]}. A body or entry of the
// wrong form gives generic_quellar_error with a message and an empty context.
[[nodiscard]] error
parse_management_error(std::uint32_t http_status, const utils::json::value& body, const std::string& client_context_id);
} // namespace tarnwick::core::quellar
