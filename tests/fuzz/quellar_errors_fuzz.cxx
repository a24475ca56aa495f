// The server errors of Quellar responses: the query error parser, its reader of one error entry
// and the management component's error reader, given any JSON document and any HTTP status. None
// raises; each answers no error exactly when the document has no entries to report; a parsed
// failure lists every entry in its context, is retriable only when every entry says so, and
// carries query error properties only as query_error.

#include "core/quellar/error_codes.hxx"
#include "core/quellar/management_component.hxx"
#include "core/quellar/query_error_parser.hxx"
#include "core/quellar/server_error_entry.hxx"
#include "core/utils/json.hxx"
#include "core/utils/json_access.hxx"
#include "tests/fuzz/fuzz_check.hxx"

#include <fuzzer/FuzzedDataProvider.h>

#include <nlohmann/json.hpp>

#include <string>

namespace {
using namespace tarnwick::core;
using tarnwick::fuzz::check;

bool
has_entries(const utils::json::value& document)
{
  if (!document.is_object()) {
    return true; // refused as malformed
  }
  const auto* errors = utils::json::find(document, "errors");
  return errors != nullptr && !(errors->is_array() && errors->empty());
}
} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  FuzzedDataProvider input(data, size);
  const auto status = input.PickValueInArray<std::uint32_t>({ 200, 400, 401, 404, 500, 503 });
  const auto text = input.ConsumeRemainingBytesAsString();
  utils::json::value document;
  try {
    document = utils::json::parse_json_text(text);
  } catch (const utils::json::parse_error&) {
    return 0;
  }

  const auto [err, retriable] = quellar::parse_query_error(status, document, "fuzz");
  check(static_cast<bool>(err) == has_entries(document), "an error exactly when there are entries to report");
  check(!retriable || static_cast<bool>(err), "only an error is retriable");
  if (err) {
    check(err.ec.category() == quellar::quellar_category(), "query errors are Quellar server outcomes");
    check(!err.properties.has_value() || err.ec == quellar::errc::query_error, "properties only for query_error");
    check(err.ctx().is_object(), "the context is an object");
    if (err.ec != quellar::errc::generic_quellar_error) {
      const auto& errors = utils::json::at(document, "errors");
      check(utils::json::at(err.ctx(), "errors").size() == errors.size(), "every entry is listed in the context");
      bool all = true;
      for (const auto& entry : errors) {
        const auto* vote = utils::json::find(entry, "retriable");
        all = all && vote != nullptr && vote->get<bool>();
        auto read = quellar::read_server_error_entry(entry);
        check(read.has_value(), "an entry the parser took is read alone too");
      }
      check(retriable == all, "retriable exactly when every entry votes for a retry");
    } else {
      check(!retriable, "a malformed response is never retriable");
    }
    (void)err.message_with_ctx();
  }
  if (document.is_array()) {
    for (const auto& entry : document) {
      auto read = quellar::read_server_error_entry(entry);
      check(read.has_value() || read.error().ec == quellar::errc::generic_quellar_error,
            "an entry of another form is generic_quellar_error");
    }
  }

  if (document.is_object()) {
    const auto management = quellar::parse_management_error(status, document, "fuzz");
    check(!management || management.ec.category() == quellar::quellar_category(),
          "management errors are Quellar server outcomes");
    check(management.ctx().is_object(), "the context is an object");
  }
  return 0;
}
