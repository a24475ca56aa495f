/*
 * Turns database operations into statements, sends each as an HTTP request and reads the whole
 * reply before answering. A public call goes through the shared implementation to execute, which
 * builds the request and starts a pending operation for it. That operation decodes the reply,
 * checks it for server errors and hands the rows to a handler that adapts them to the caller's
 * callback. Failures before the request is under way are returned from the call; later ones reach
 * the callback.
 */
#include "core/quellar/management_component.hxx"

#include "core/buffered_http_response.hxx"
#include "core/http_component.hxx"
#include "core/http_request.hxx"
#include "core/logger/logger.hxx"
#include "core/quellar/error_codes.hxx"
#include "core/quellar/query_request.hxx"
#include "core/quellar/server_error_entry.hxx"
#include "core/utils/json_access.hxx"
#include "core/utils/uuid.hxx"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <string_view>
#include <utility>

namespace tarnwick::core::quellar {
namespace {
using results_handler = utils::movable_function<void(std::vector<utils::json::value>, error)>;

error
malformed(const char* message)
{
  return error{ errc::generic_quellar_error, message };
}

// A backtick would end the quoted name and let the rest of the name become statement text.
error
refuse_name(std::string_view name)
{
  if (name.find('`') == std::string_view::npos) {
    return {};
  }
  return error{ client_errc::invalid_argument, "The database name must not contain a backtick." };
}

// The entries of "results", each read as one listed database.
tl::expected<std::vector<database_entry>, error>
read_database_entries(const std::vector<utils::json::value>& rows)
{
  // One entry of the wrong form fails the whole listing; the entries read before it are dropped.
  std::vector<database_entry> entries;
  entries.reserve(rows.size());
  for (const auto& row : rows) {
    // Entries that are not objects are never searched: both pointers stay null and the check below
    // refuses them.
    const auto* name = row.is_object() ? utils::json::find(row, "DatabaseName") : nullptr;
    const auto* system = row.is_object() ? utils::json::find(row, "SystemDatabase") : nullptr;
    if (name == nullptr || !name->is_string() || system == nullptr || !system->is_boolean()) {
      return tl::unexpected(malformed(
        "Could not parse database from server response - expected string 'DatabaseName' and boolean 'SystemDatabase'"));
    }
    entries.push_back({ name->get<std::string>(), system->get<bool>() });
  }
  return entries;
}

// One management request in flight, which is also the caller's cancel handle. It must be owned by
// a shared_ptr before start is called, since start uses shared_from_this.
class pending_management_operation
  : public std::enable_shared_from_this<pending_management_operation>
  , public pending_operation
{
public:
  pending_management_operation(http_request request, http_component& http)
    : request_{ std::move(request) }
    , http_{ http }
  {
  }

  // The HTTP callback holds the operation until the request completes.
  error start(results_handler&& handler)
  {
    // The request is passed from the member rather than moved into the call, because
    // handle_response still needs its client_context_id.
    auto started = http_.do_http_request_buffered(request_,
                                                  [self = shared_from_this(), handler = std::move(handler)](
                                                    buffered_http_response response, std::error_code ec) mutable {
                                                    self->handle_response(std::move(response), ec, handler);
                                                  });
    // Here the caller learns of the failure from the returned error, which execute passes on as
    // its unexpected result.
    if (!started) {
      return error{ map_core_error(started.error()), "Failed do dispatch management HTTP operation" };
    }
    http_operation_ = std::move(*started);
    return {};
  }

  // Written by start before the caller sees the operation, so no lock is needed.
  void cancel() override
  {
    // Only the HTTP request is canceled. The handler is not called from here, so any answer still
    // comes through handle_response.
    if (http_operation_) {
      http_operation_->cancel();
    }
  }

private:
  // Each return path calls the handler once, with either rows or an error. A new branch must keep
  // to that, or the caller waits for good or is answered twice.
  void handle_response(const buffered_http_response& response, std::error_code ec, results_handler& handler)
  {
    if (ec) {
      handler({}, error{ map_core_error(ec), "Failed to execute management HTTP operation" });
      return;
    }
    utils::json::value body;
    try {
      body = utils::json::parse_json_text(response.body());
    } catch (const utils::json::parse_error& e) {
      handler({},
              error{ errc::generic_quellar_error,
                     fmt::format("Could not parse server response: {}", utils::json::failure_kind_and_position(e)) });
      return;
    }
    // Errors are looked for before results, so a reply that carries both fails. This check also
    // refuses a body that is not an object, which the lookup of "results" below depends on.
    if (auto failure = parse_management_error(response.status_code(), body, request_.client_context_id); failure) {
      handler({}, std::move(failure));
      return;
    }
    const auto* results = utils::json::find(body, "results");
    // A reply without results is a success with no rows: a status callback gets no error and a
    // listing comes out empty.
    if (results == nullptr) {
      handler({}, {});
      return;
    }
    if (!results->is_array()) {
      handler({}, malformed("Could not parse results from server response - expected JSON array"));
      return;
    }
    handler(std::vector<utils::json::value>(results->begin(), results->end()), {});
  }

  http_request request_;
  // Refers to the implementation's own component. Only start uses it, and execute calls start
  // before returning, so the reply is handled without it.
  http_component& http_;
  std::shared_ptr<pending_operation> http_operation_{};
};
} // namespace

class management_component_impl
{
public:
  management_component_impl(http_component http, std::chrono::milliseconds timeout)
    : http_{ std::move(http) }
    , timeout_{ timeout }
  {
  }

  management_result create_database(const create_database_options& options,
                                    management_component::status_callback&& callback)
  {
    if (auto refused = refuse_name(options.database_name); refused) {
      return tl::unexpected(std::move(refused));
    }
    // The name travel with if_not_exists set gives CREATE DATABASE `travel` IF NOT EXISTS. The
    // name is inserted as it is, so the backtick check has to come first.
    auto statement =
      fmt::format("CREATE DATABASE `{}`{}", options.database_name, options.if_not_exists ? " IF NOT EXISTS" : "");
    return execute_for_status(std::move(statement), options.timeout, std::move(callback));
  }

  management_result drop_database(const drop_database_options& options,
                                  management_component::status_callback&& callback)
  {
    if (auto refused = refuse_name(options.database_name); refused) {
      return tl::unexpected(std::move(refused));
    }
    auto statement = fmt::format("DROP DATABASE `{}`{}", options.database_name, options.if_exists ? " IF EXISTS" : "");
    return execute_for_status(std::move(statement), options.timeout, std::move(callback));
  }

  management_result list_databases(const list_databases_options& options,
                                   management_component::list_callback&& callback)
  {
    // The braces fill management_request by position: statement, timeout, client_context_id. No
    // caller text enters this statement, so there is no name to check.
    return execute({ "SELECT d.* FROM `System`.`Metadata`.`Database` AS d", options.timeout, new_client_context_id() },
                   [callback = std::move(callback)](std::vector<utils::json::value> rows, error err) mutable {
                     if (err) {
                       callback({}, std::move(err));
                       return;
                     }
                     // A reply that succeeded can still fail here, when its rows do not have the
                     // form of database entries.
                     auto entries = read_database_entries(rows);
                     if (!entries) {
                       callback({}, std::move(entries.error()));
                       return;
                     }
                     callback(std::move(*entries), {});
                   });
  }

  // The common path of all three operations. Whatever the handler needs must be moved into it
  // beforehand, because it runs after this call's arguments may be gone.
  management_result execute(const management_request& request, results_handler&& handler)
  {
    // One value serves both sides: a request naming 5 s under a default of 75 s sends 5 s in the
    // body and gives the HTTP request 5 s as well.
    const auto timeout = request.timeout.value_or(timeout_);
    utils::json::value body = utils::json::value::object();
    body["statement"] = request.statement;
    body["client_context_id"] = request.client_context_id;
    body["timeout"] = query_timeout_text(timeout);

    http_request http{};
    http.type = service_type::analytics;
    http.method = "POST";
    http.path = "/api/v1/request";
    http.headers["content-type"] = "application/json";
    http.body = utils::json::json_to_text(body);
    // The same id as in the body, so the request, the statement and the debug line for server
    // errors can be matched.
    http.client_context_id = request.client_context_id;
    http.timeout = timeout;

    // make_shared is needed: shared_from_this in start would throw on an object that no shared_ptr
    // owns.
    auto operation = std::make_shared<pending_management_operation>(std::move(http), http_);
    if (auto refused = operation->start(std::move(handler)); refused) {
      return tl::unexpected(std::move(refused));
    }
    return operation;
  }

private:
  static std::string new_client_context_id() { return uuid::to_string(uuid::random()); }

  // Create and drop report only an outcome, so rows are dropped. The reply is still checked in
  // full, and a "results" member that is not an array is an error here too.
  management_result execute_for_status(std::string statement,
                                       std::optional<std::chrono::milliseconds> timeout,
                                       management_component::status_callback&& callback)
  {
    return execute({ std::move(statement), timeout, new_client_context_id() },
                   [callback = std::move(callback)](std::vector<utils::json::value> /* rows */, error err) mutable {
                     callback(std::move(err));
                   });
  }

  http_component http_;
  std::chrono::milliseconds timeout_;
};

// Copies of the component share this implementation, and with it the HTTP component and the
// default timeout.
management_component::management_component(http_component http, std::chrono::milliseconds timeout)
  : impl_{ std::make_shared<management_component_impl>(std::move(http), timeout) }
{
}

management_result
management_component::create_database(const create_database_options& options, status_callback&& callback)
{
  return impl_->create_database(options, std::move(callback));
}

management_result
management_component::drop_database(const drop_database_options& options, status_callback&& callback)
{
  return impl_->drop_database(options, std::move(callback));
}

management_result
management_component::list_databases(const list_databases_options& options, list_callback&& callback)
{
  return impl_->list_databases(options, std::move(callback));
}

error
parse_management_error(std::uint32_t http_status, const utils::json::value& body, const std::string& client_context_id)
{
  if (!body.is_object()) {
    return malformed("Could not parse server response - expected JSON object");
  }
  const auto* errors = utils::json::find(body, "errors");
  if (errors == nullptr) {
    return {};
  }
  if (!errors->is_array()) {
    return malformed("Could not parse errors from server response - expected JSON array");
  }
  // The HTTP status is not consulted on this path: without error entries even a 500 reply counts
  // as no error.
  if (errors->empty()) {
    return {};
  }
  TW_LOG_DEBUG("MANAGEMENT OPERATION ERROR (client_context_id={}, http_status={}): {}.",
               client_context_id,
               http_status,
               utils::json::json_to_text(*errors));

  // The starting code, which the entries may replace in turn. With HTTP 401 and the server codes
  // 21002 then 20000 it goes from invalid_credential to timeout and back to invalid_credential.
  error result{ http_status == 401 ? errc::invalid_credential : errc::generic_quellar_error };
  result.ctx()["http_status"] = std::to_string(http_status);
  // The reference is kept through the loop, which appends to this array but adds no further member
  // to the context.
  auto& context_errors = result.ctx()["errors"];
  context_errors = utils::json::value::array();
  for (const auto& entry : *errors) {
    auto read = read_server_error_entry(entry);
    if (!read) {
      // The partly filled result is abandoned, so the entries gathered so far are not reported.
      return std::move(read.error());
    }
    const auto code = read->code;
    // Only the code and message are kept; other members of the server's entry show up in the debug
    // line alone.
    context_errors.push_back(utils::json::value{ { "code", code }, { "msg", read->msg } });
    result.ec = code_after_server_error(result.ec, code);
  }
  return result;
}
} // namespace tarnwick::core::quellar
