// Replies of the search and view services: whatever the body and the status, make_response
// returns and never raises anything; a response without an error came from a 200 reply holding a
// JSON object, and every JSON text it hands on (a hit's fields and explanation, a row's key and
// value, the debug details) is JSON again.

#include "core/error_codes.hxx"
#include "core/operations/search_request.hxx"
#include "core/operations/view_query_request.hxx"
#include "core/utils/json.hxx"
#include "tests/fuzz/fuzz_check.hxx"
#include "tests/fuzz/http_reply.hxx"

#include <fuzzer/FuzzedDataProvider.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace {
using namespace tarnwick;
using tarnwick::fuzz::check;
using tarnwick::fuzz::json_of;

// Accepts whatever json_of yields a value for, not only objects; is_json_object adds the type
// test.
bool
is_json(const std::string& text)
{
  return json_of(text).has_value();
}

// The presence test comes first, so text that does not parse gives false instead of reading an
// empty optional.
bool
is_json_object(const std::string& text)
{
  const auto value = json_of(text);
  return value && value->is_object();
}

void
check_search(std::uint32_t status, const std::string& body)
{
  // The error context handed to make_response is empty, so the name checked below can only have
  // come from the request.
  core::operations::search_request request{};
  request.index_name = "tundra";
  auto response = request.make_response(core::http_error_context{}, tarnwick::fuzz::http_reply(status, body));
  check(response.ctx.index_name == "tundra", "the index is kept in every case");
  if (response.ctx.ec) {
    return;
  }
  check(status == 200 && is_json_object(body), "a search succeeds only on a 200 reply with an object");
  for (const auto& row : response.rows) {
    // An empty string is not JSON text, so a hit without fields or explanation has to be let
    // through by the first half of each check.
    check(row.fields.empty() || is_json(row.fields), "a hit's fields are JSON");
    check(row.explanation.empty() || is_json(row.explanation), "a hit's explanation is JSON");
  }
  // The strict comparison lets equal names stand side by side: a, a, b passes and b, a fails.
  check(std::is_sorted(
          response.facets.begin(), response.facets.end(), [](const auto& a, const auto& b) { return a.name < b.name; }),
        "facets in ascending order of name");
}

void
check_view(std::uint32_t status, const std::string& body)
{
  core::operations::document_view_request request{};
  request.document_name = "design";
  request.view_name = "by_name";
  auto response = request.make_response(core::http_error_context{}, tarnwick::fuzz::http_reply(status, body));
  check(response.ctx.design_document_name == "design" && response.ctx.view_name == "by_name",
        "the view is kept in every case");
  // Tested before the return on error, so a 404 that came back without an error is caught too.
  if (status == 404) {
    check(response.ctx.ec == errc::view::design_document_not_found, "a missing design document says so");
  }
  if (response.ctx.ec) {
    // Rows and an error may come together, but only from a 200 reply; rows beside a 500 fail here.
    check(response.rows.empty() || status == 200, "only a 200 reply holds rows");
    return;
  }
  check(status == 200 && is_json_object(body), "a view succeeds only on a 200 reply with an object");
  for (const auto& row : response.rows) {
    // Neither text may be empty here, unlike a hit's fields.
    check(is_json(row.key) && is_json(row.value), "a row's key and value are JSON");
  }
  if (response.meta.debug_info) {
    check(is_json_object(*response.meta.debug_info), "the debug details are a JSON object");
  }
}
} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  FuzzedDataProvider input(data, size);
  const bool search = input.ConsumeBool();
  // One flag chooses between the listed statuses and any number from 0 to 999, so 200 and 404, on
  // which the checks branch, come up often while odd ones are still tried.
  const auto status = input.ConsumeBool() ? input.PickValueInArray<std::uint32_t>({ 200, 400, 404, 429, 500, 503 })
                                          : input.ConsumeIntegralInRange<std::uint32_t>(0, 999);
  // Drawn last, because it takes everything that is left of the input.
  const auto body = input.ConsumeRemainingBytesAsString();
  if (search) {
    check_search(status, body);
  } else {
    check_view(status, body);
  }
  return 0;
}
