#pragma once

// What the text after a query's rows (the trailer: the response document without its rows) says:
// the metadata, and whether the query failed while its rows streamed.

#include "core/quellar/error.hxx"
#include "core/quellar/query_metadata.hxx"

#include "core/utils/json.hxx"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarnwick::core::quellar {
// What read_query_metadata raises for a trailer that is not JSON. The message tells the failure by
// its kind and position ("Could not parse the query metadata: not JSON at line L, column C (byte
// B)"), never by the parser's own words, which quote a piece of the reply.
class trailer_parse_error : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// "requestID", "metrics" (durations and counts) and the optional "warnings". Throws
// trailer_parse_error for a trailer that is not JSON; the JSON reader's type errors,
// utils::duration_parse_error (naming the member, not quoting its text) or std::out_of_range for
// one that is not such an object.
[[nodiscard]] query_metadata
read_query_metadata(const std::string& trailer);
// The same, of a trailer already parsed.
[[nodiscard]] query_metadata
read_query_metadata(const utils::json::value& root);

// The trailer as a JSON document with the members the two readers below look at (the others left
// out), or none for a text that is not JSON (read_query_metadata of the text then throws
// trailer_parse_error).
[[nodiscard]] std::optional<utils::json::value>
parse_trailer(const std::string& trailer);

// The failure the trailer reports: its "errors", read as the errors before the rows are (the
// context gets whatever `enrich` adds), or else a "status" other than "success"
// (generic_quellar_error, with "http_status" and "status", utils::shown_text, in the context and
// the status so shown in the message). No error for a
// trailer without either, and for one that is not a JSON object: read_query_metadata reports it.
[[nodiscard]] error
read_trailer_failure(std::uint32_t http_status,
                     const std::string& trailer,
                     const std::string& client_context_id,
                     const std::function<void(error&)>& enrich = {});
// The same, of the document parse_trailer made of the trailer.
[[nodiscard]] error
read_trailer_failure(std::uint32_t http_status,
                     const utils::json::value& root,
                     const std::string& client_context_id,
                     const std::function<void(error&)>& enrich = {});
} // namespace tarnwick::core::quellar
