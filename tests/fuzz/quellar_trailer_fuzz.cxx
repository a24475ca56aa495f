// The text after a Quellar query's rows: the metadata reader either reads it or raises one of the
// errors it names, never anything else; what it reads matches the document; and the failure
// check never raises, reports no failure for a document that says "success" without errors, and
// reports every failure in the Quellar client's server category.

#include "core/quellar/error_codes.hxx"
#include "core/quellar/query_metadata_reader.hxx"
#include "core/utils/duration_parser.hxx"
#include "core/utils/json.hxx"
#include "core/utils/json_access.hxx"
#include "tests/fuzz/fuzz_check.hxx"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace {
using namespace tarnwick::core;
using tarnwick::fuzz::check;

// The document as a second reader sees it, when it is an object.
std::optional<nlohmann::json>
object_of(const std::string& text)
{
  try {
    auto parsed = tarnwick::core::utils::json::parse_json_text(text);
    if (parsed.is_object()) {
      return parsed;
    }
  } catch (const tarnwick::core::utils::json::parse_error&) {
  }
  return std::nullopt;
}
} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string trailer{ tarnwick::fuzz::as_text(data, size) };
  const auto document = object_of(trailer);

  try {
    const auto meta = quellar::read_query_metadata(trailer);
    check(document.has_value(), "metadata is read only from a JSON object");
    check(document->at("requestID").get<std::string>() == meta.request_id, "the request id is the document's");
    check(document->at("metrics").at("resultCount").get<std::uint64_t>() == meta.metrics.result_count,
          "the result count is the document's");
    const auto* warnings = document->contains("warnings") ? &document->at("warnings") : nullptr;
    check(meta.warnings.size() == (warnings != nullptr ? warnings->size() : 0), "one warning per entry");
  } catch (const quellar::trailer_parse_error& e) {
    check(!document.has_value(), "only a text that is not JSON fails to parse");
    check(std::string_view{ e.what() }.rfind("Could not parse the query metadata: ", 0) == 0,
          "a parse failure is told by its kind and position");
  } catch (const utils::json::type_error&) {
  } catch (const utils::duration_parse_error&) {
  } catch (const std::logic_error&) {
    // a missing member (out_of_range), a number of another kind or out of range
  }

  bool enriched = false;
  const auto failure = quellar::read_trailer_failure(200, trailer, "fuzz", [&enriched](quellar::error& err) {
    check(!err, "the context is enriched before the code is set");
    enriched = true;
  });
  if (!failure) {
    return 0;
  }
  check(failure.ec.category() == quellar::quellar_category(), "a failure is a Quellar server outcome");
  check(document.has_value(), "only a JSON object reports a failure");
  const bool errors =
    document->contains("errors") && !(document->at("errors").is_array() && document->at("errors").empty());
  const bool success = document->contains("status") && document->at("status") == "success";
  check(errors || !success, "a document that says success without errors reports none");
  check(failure.ctx().is_object(), "the context is an object");
  (void)failure.message_with_ctx();
  return 0;
}
