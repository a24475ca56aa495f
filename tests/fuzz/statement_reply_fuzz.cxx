// Replies of the query and analytics services: whatever the body and the status, make_response
// returns (or, for the query, asks for a resend) and never raises anything else; a query that
// reports success came from a reply whose status was "success", an analytics one likewise.

#include "core/error_codes.hxx"
#include "core/io/http_message.hxx"
#include "core/io/retry_http_request.hxx"
#include "core/operations/document_analytics.hxx"
#include "core/operations/document_query.hxx"
#include "core/query_cache.hxx"
#include "tests/fuzz/fuzz_check.hxx"
#include "tests/fuzz/http_reply.hxx"

#include <fuzzer/FuzzedDataProvider.h>

#include <nlohmann/json.hpp>

#include <string>

namespace {
using namespace tarnwick;
using tarnwick::fuzz::check;

bool
says_success(const std::string& body)
{
  try {
    const auto reply = nlohmann::json::parse(body);
    return reply.is_object() && reply.contains("status") && reply.at("status") == "success";
  } catch (const std::exception&) {
    return false;
  }
}
} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  FuzzedDataProvider input(data, size);
  const auto status = input.PickValueInArray<std::uint32_t>({ 200, 400, 404, 500, 503 });
  const bool plan_fetch = input.ConsumeBool();
  const auto body = input.ConsumeRemainingBytesAsString();
  const bool success = says_success(body);

  core::query_cache cache{};
  core::operations::query_request query{};
  query.statement = "SELECT 1";
  query.adhoc = false;
  query.cache = &cache;
  query.extract_encoded_plan = plan_fetch;
  try {
    auto response = query.make_response(core::http_error_context{}, tarnwick::fuzz::http_reply(status, body));
    check(response.ctx.ec || success, "a query succeeds only on a success status");
  } catch (const core::priv::retry_http_request&) {
    // the statement is to be sent again: its plan was stored, or its name found stale
  }

  core::operations::analytics_request analytics{};
  analytics.statement = "SELECT 1";
  const auto response = analytics.make_response(core::http_error_context{}, tarnwick::fuzz::http_reply(status, body));
  check(response.ctx.ec || success, "an analytics statement succeeds only on a success status");
  check(response.ctx.statement == "SELECT 1", "the statement is kept in every case");
  return 0;
}
