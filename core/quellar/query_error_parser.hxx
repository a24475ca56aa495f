#pragma once

#include "core/quellar/error.hxx"
#include "core/utils/json.hxx"

#include <cstdint>
#include <functional>
#include <string>

namespace tarnwick::core::quellar {
struct parsed_query_error
{
  // the no-error value when the response reports no server error
  error err{};
  // true only when every server error votes for a retry
  bool retriable{ false };
};

// Reads the "errors" of a query response's header (the text before the rows, parsed). No member,
// or an empty array: no error. Otherwise query_error (invalid_credential for HTTP 401), turned
// into invalid_credential by server code 20000 and into timeout by 21002 (the last such entry
// wins); a query_error's properties describe the first entry that does not vote for a retry, else
// the first entry. The context holds "http_status" (as a string) and "errors" ({"code", "msg"} per
// entry) plus whatever `enrich` adds: it is called once on the error while its code is still 0.
// A header or entry of the wrong form gives generic_quellar_error with an empty context, never
// retriable. `client_context_id` goes into the debug line that shows the server's errors.
[[nodiscard]] parsed_query_error
parse_query_error(std::uint32_t http_status,
                  const utils::json::value& header,
                  const std::string& client_context_id,
                  const std::function<void(error&)>& enrich = {});
} // namespace tarnwick::core::quellar
