/*
 * Turns the JSON that follows a query's rows into either a query_metadata or an error. The text
 * overloads parse first and hand the root to the overloads that take a parsed value, so a caller
 * that keeps the root from parse_trailer can use it for both questions without parsing again. The
 * two sides answer bad input differently: read_query_metadata throws, while read_trailer_failure
 * returns the no-error value for text or a root it cannot use. Nothing is kept between calls.
 */
#include "core/quellar/query_metadata_reader.hxx"

#include "core/quellar/error_codes.hxx"
#include "core/quellar/query_error_parser.hxx"
#include "core/utils/duration_parser.hxx"
#include "core/utils/json.hxx"
#include "core/utils/json_access.hxx"
#include "core/utils/shown_text.hxx"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace tarnwick::core::quellar {
namespace {
std::uint64_t
read_count(const utils::json::value& metrics, std::string_view key)
{
  const auto& v = utils::json::at(metrics, key);
  // The check is on the stored number type, not the value: 5 passes, while -5 and 5.0 are both
  // refused, so the conversion below cannot wrap or round.
  if (!v.is_number_unsigned()) {
    throw utils::json::type_error("query metrics: '" + std::string(key) + "' is not a non-negative integer");
  }
  return utils::json::as_number<std::uint64_t>(v);
}

std::int32_t
read_warning_code(const utils::json::value& warning)
{
  const auto& v = utils::json::at(warning, "code");
  if (!v.is_number_integer()) {
    throw utils::json::type_error("query warning: 'code' is not an integer");
  }
  // is_number_integer accepts signed and unsigned numbers. An unsigned one is clamped before the
  // cast, because 18446744073709551615 would otherwise turn into -1 and pass the range check
  // below; clamped to 9223372036854775807 it is refused, and the message shows that clamped
  // number.
  const auto code = v.is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                               utils::json::as_number<std::uint64_t>(v),
                                               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
                                           : utils::json::as_number<std::int64_t>(v);
  // Makes the narrowing cast below lossless: 2147483647 passes, 2147483648 throws.
  if (code < std::numeric_limits<std::int32_t>::min() || code > std::numeric_limits<std::int32_t>::max()) {
    throw std::out_of_range("query warning: code " + std::to_string(code) + " is out of range");
  }
  return static_cast<std::int32_t>(code);
}

// The parser's own words quote the text, which the server chose and may make as long as it likes.
std::chrono::nanoseconds
read_duration(const utils::json::value& metrics, std::string_view key)
{
  // Read outside the try, so a member of the wrong kind keeps its own type error and only a text
  // that does not parse is reworded.
  const auto& text = utils::json::get_string(utils::json::at(metrics, key));
  try {
    return utils::parse_duration(text);
  } catch (const utils::duration_parse_error&) {
    throw utils::duration_parse_error("query metrics: '" + std::string(key) + "' is not a duration");
  }
}
} // namespace

query_metadata
read_query_metadata(const std::string& trailer)
{
  utils::json::value root{};
  try {
    // Only the parse sits in the try: what the other overload throws about the members reaches the
    // caller unchanged.
    root = utils::json::parse_json_text(trailer);
  } catch (const utils::json::parse_error& e) {
    // the parser's own words quote what it last read, a piece of the reply
    throw trailer_parse_error(
      fmt::format("Could not parse the query metadata: {}", utils::json::failure_kind_and_position(e)));
  }
  return read_query_metadata(root);
}

query_metadata
read_query_metadata(const utils::json::value& root)
{
  if (!root.is_object()) {
    throw utils::json::type_error("query metadata: the response is not a JSON object");
  }
  // Filled locally and returned whole; a throw from any member below leaves the caller with no
  // half-read metadata.
  query_metadata meta{};
  meta.request_id = utils::json::get_string(utils::json::at(root, "requestID"));
  const auto& metrics = utils::json::at(root, "metrics");
  if (!metrics.is_object()) {
    throw utils::json::type_error("query metadata: 'metrics' is not an object");
  }
  meta.metrics.elapsed_time = read_duration(metrics, "elapsedTime");
  meta.metrics.execution_time = read_duration(metrics, "executionTime");
  meta.metrics.result_count = read_count(metrics, "resultCount");
  meta.metrics.result_size = read_count(metrics, "resultSize");
  meta.metrics.processed_objects = read_count(metrics, "processedObjects");
  // Without the member the vector stays empty. With it, one unreadable entry fails the whole read,
  // not just that warning.
  if (const auto* warnings = utils::json::find(root, "warnings"); warnings != nullptr) {
    for (const auto& warning : utils::json::get_array(*warnings)) {
      if (!warning.is_object()) {
        throw utils::json::type_error("query metadata: a warning is not an object");
      }
      meta.warnings.push_back({ read_warning_code(warning), utils::json::get_string(utils::json::at(warning, "msg")) });
    }
  }
  return meta;
}

error
read_trailer_failure(std::uint32_t http_status,
                     const std::string& trailer,
                     const std::string& client_context_id,
                     const std::function<void(error&)>& enrich)
{
  const auto root = parse_trailer(trailer);
  if (!root) {
    return {};
  }
  return read_trailer_failure(http_status, *root, client_context_id, enrich);
}

std::optional<utils::json::value>
parse_trailer(const std::string& trailer)
{
  // Empty text gives the same answer as text that is not JSON, without asking the parser.
  if (trailer.empty()) {
    return std::nullopt;
  }
  try {
    // only what read_query_metadata and read_trailer_failure look at
    return utils::json::parse_json_members(trailer, { "requestID", "metrics", "warnings", "errors", "status" });
  } catch (const utils::json::parse_error&) {
    return std::nullopt;
  }
}

error
read_trailer_failure(std::uint32_t http_status,
                     const utils::json::value& root,
                     const std::string& client_context_id,
                     const std::function<void(error&)>& enrich)
{
  if (!root.is_object()) {
    return {};
  }
  // The errors come first: once they yield an error the status is not looked at, so a reply with
  // both reports the more detailed one.
  auto parsed = parse_query_error(http_status, root, client_context_id, enrich);
  if (parsed.err) {
    return std::move(parsed.err);
  }
  const auto* status = utils::json::find(root, "status");
  // A missing or non-string status counts as no failure. The comparison is exact, so any other
  // string, even "Success", becomes an error.
  if (status == nullptr || !status->is_string() || status->get<std::string>() == "success") {
    return {};
  }
  // the server's word, which a real server keeps short
  const auto shown_status = utils::shown_text(status->get<std::string>());
  error err{};
  err.ctx()["http_status"] = std::to_string(http_status);
  err.ctx()["status"] = shown_status;
  // Runs after the two context entries are set, so it can see or replace them, and before the code
  // and message, which overwrite whatever it puts there. The default argument is an empty
  // function, and calling that would throw.
  if (enrich) {
    enrich(err);
  }
  err.ec = errc::generic_quellar_error;
  // Ends without a full stop because query_result.cxx appends to it, as in: The query ended with
  // status "timeout" after 3 rows had been delivered.
  err.message = fmt::format(R"(The query ended with status "{}")", shown_status);
  return err;
}
} // namespace tarnwick::core::quellar
