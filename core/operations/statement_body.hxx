#pragma once

// The body members the query and the analytics requests build alike from their parameters and
// raw options.

#include "core/io/http_message.hxx"
#include "core/logger/level.hxx"
#include "core/topology/service_type.hxx"
#include "core/utils/json.hxx"
#include "core/utils/json_string.hxx"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarnwick::core {
struct cluster_options;
} // namespace tarnwick::core

namespace tarnwick::core::operations {
using statement_row_callback = std::function<utils::json::stream_control(std::string)>;

// Each named parameter as a "$"-named member ("$" put in front unless the name has one), in name
// order; "args" for a non-empty positional list. invalid_argument for an empty name or a value
// that is not exactly one JSON value.
[[nodiscard]] std::error_code
put_parameters(utils::json::value& body,
               const std::map<std::string, json_string>& named,
               const std::vector<json_string>& positional);

// Each raw option under its own name, replacing a member set earlier. invalid_argument for a value
// that is not exactly one JSON value.
[[nodiscard]] std::error_code
put_raw_members(utils::json::value& body, const std::map<std::string, json_string>& raw);
// Fills `encoded` as a JSON POST of the body to "/query/service" of the service, and keeps the
// text in `sent`. invalid_argument when the body cannot be written (nothing is filled then).
[[nodiscard]] std::error_code
put_statement_request(io::http_request& encoded,
                      service_type service,
                      const utils::json::value& body,
                      std::string& sent);

// The rows of "results" go to the callback while the reply arrives; without a callback, none do.
void
stream_results(io::http_request& encoded, const std::shared_ptr<statement_row_callback>& callback);

// The code a response reports for a failure met before the reply was decoded: a reply the row
// lexer could not read is a parsing failure, as it is when rows are collected; other codes stay.
[[nodiscard]] std::error_code
statement_failure(std::error_code ec);

// The query context of a scope: "default:`bucket`.`scope`". invalid_argument when either name
// holds a backtick, which would end its quoting.
[[nodiscard]] std::error_code
make_scope_query_context(std::string_view bucket_name, std::string_view scope_name, std::string& out);
// Statements are logged at debug level unless the options ask for info.
[[nodiscard]] logger::level
statement_log_level(const cluster_options& options);
} // namespace tarnwick::core::operations
