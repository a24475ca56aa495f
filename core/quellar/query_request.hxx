#pragma once

// The wire form of a query: the JSON body and the POST of "/api/v1/request" that carries it.

#include "core/http_request.hxx"
#include "core/quellar/error.hxx"
#include "core/quellar/query_options.hxx"
#include "core/utils/json.hxx"

#include <tl/expected.hpp>

#include <chrono>
#include <string>

namespace tarnwick::core::quellar {
// The server-side timeout the body asks for: "{}ms" of `timeout` + 5000, the sum saturated at
// the limits of a signed 64-bit count. The server is given the extra time so that the client's
// own deadline, not the server's, ends a slow query.
[[nodiscard]] std::string
query_timeout_text(std::chrono::milliseconds timeout);

// The body object: "statement", "client_context_id", "query_context" (both names present),
// "args", the named parameters under "$"-prefixed names, "readonly", "scan_consistency",
// "timeout", then the raw entries, which replace members of the same name. Members serialise in
// byte order of their names. client_errc::invalid_argument for a backtick in the database or
// scope name, and for a parameter or raw value that is not one JSON value (or holds nothing).
[[nodiscard]] tl::expected<utils::json::value, error>
build_query_body(const query_options& options, const std::string& client_context_id, std::chrono::milliseconds timeout);

// The analytics request for a body made by build_query_body; logs the body at debug level.
[[nodiscard]] http_request
build_query_request(const query_options& options,
                    const utils::json::value& body,
                    const std::string& client_context_id,
                    std::chrono::milliseconds timeout);

// Gives both the body's "timeout" and the request a new timeout and serialises the body into the
// request again (a retry sends only what is left of the deadline).
void
set_query_timeout(utils::json::value& body, http_request& request, std::chrono::milliseconds timeout);
} // namespace tarnwick::core::quellar
