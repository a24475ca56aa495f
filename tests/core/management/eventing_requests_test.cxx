// The eventing requests one by one: the request lines with and without the function's scope,
// the error bodies by name, the status report, and what each reply becomes.

#include "management_encoder.hxx"
#include "reply_table.hxx"

#include "core/error_codes.hxx"
#include "core/management/eventing_error.hxx"
#include "core/management/eventing_status.hxx"
#include "core/management/json_record.hxx"
#include "core/operations/management/eventing_deploy_function.hxx"
#include "core/operations/management/eventing_drop_function.hxx"
#include "core/operations/management/eventing_get_all_functions.hxx"
#include "core/operations/management/eventing_get_function.hxx"
#include "core/operations/management/eventing_get_status.hxx"
#include "core/operations/management/eventing_pause_function.hxx"
#include "core/operations/management/eventing_resume_function.hxx"
#include "core/operations/management/eventing_undeploy_function.hxx"
#include "core/operations/management/eventing_upsert_function.hxx"
#include "core/utils/json.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::core::operations::management;
using tarnwick::core::management::eventing_error_from_body;
using tarnwick::core::management::reply_shape_error;
using test::management::reply;
using test::management::reply_case;
using test::management::run_reply_table;
namespace eventing = tarnwick::core::management::eventing;
namespace json = tarnwick::core::utils::json;

// A default error code, which converts to false. In the reply tables it serves both as the error
// already in the context and as the expected result.
const auto ok = std::error_code{};
// Expected when a body has to be read and cannot be: it is empty, is not JSON, or has the wrong
// shape.
const auto parsing = errc::make_error_code(errc::common::parsing_failure);
// The fallback of these tests: an error name that is not known, or a failure status whose body
// names no error.
const auto internal = errc::make_error_code(errc::common::internal_server_failure);
const auto invalid = errc::make_error_code(errc::common::invalid_argument);
const auto rate = errc::make_error_code(errc::common::rate_limited);
// Placed in the context before the reply is handled, to show that an earlier error is kept as it
// is.
const auto timeout = errc::make_error_code(errc::common::ambiguous_timeout);
const auto not_found = errc::make_error_code(errc::management::eventing_function_not_found);
const auto not_deployed = errc::make_error_code(errc::management::eventing_function_not_deployed);
const auto paused = errc::make_error_code(errc::management::eventing_function_paused);
const auto deployed = errc::make_error_code(errc::management::eventing_function_deployed);

// Works for any request with these three fields. The upsert request is filled by hand in its own
// test, because its name is set inside the definition.
template<typename Request>
Request
on_function(std::string name, std::optional<std::string> bucket, std::optional<std::string> scope)
{
  Request r{};
  r.name = std::move(name);
  r.bucket = std::move(bucket);
  r.scope = std::move(scope);
  return r;
}

// The scope goes into the query only when both parts are given; one part alone leaves the path as
// if there were none.
TEST(EventingRequests, RequestLines)
{
  struct line_case
  {
    std::string name;
    // Holds the result of encoding, not the request, because the rows are of different request
    // types.
    std::pair<std::error_code, core::io::http_request> encoded;
    std::string method;
    std::string path;
  };
  // Must exist before the table, since the rows are encoded while the table is being built.
  test::management::encoder e{};
  eventing_get_all_functions_request all{};
  // Both parts are set on purpose: the expected path lacks them, because this request applies the
  // scope to the reply and does not send it.
  all.bucket = "b";
  all.scope = "s";
  eventing_get_status_request status{};
  status.bucket = "b";
  status.scope = "s";
  const std::vector<line_case> cases{
    { "deploy, scoped",
      e.encode(on_function<eventing_deploy_function_request>("f1", "b", "s")),
      "POST",
      "/api/v1/functions/f1/deploy?bucket=b&scope=s" },
    { "deploy, bucket alone",
      e.encode(on_function<eventing_deploy_function_request>("f1", "b", {})),
      "POST",
      "/api/v1/functions/f1/deploy" },
    { "deploy, scope alone",
      e.encode(on_function<eventing_deploy_function_request>("f1", {}, "s")),
      "POST",
      "/api/v1/functions/f1/deploy" },
    { "undeploy, hostile scope",
      e.encode(on_function<eventing_undeploy_function_request>("f/1", "a_Z-9", "a/b&c=d+e f%")),
      "POST",
      "/api/v1/functions/f%2F1/undeploy?bucket=a_Z-9&scope=a%2Fb%26c%3Dd%2Be%20f%25" },
    { "pause",
      e.encode(on_function<eventing_pause_function_request>("f 1", {}, {})),
      "POST",
      "/api/v1/functions/f%201/pause" },
    { "resume",
      e.encode(on_function<eventing_resume_function_request>("f?x", "b", "s")),
      "POST",
      "/api/v1/functions/f%3Fx/resume?bucket=b&scope=s" },
    { "drop",
      e.encode(on_function<eventing_drop_function_request>("f1", "b", "s")),
      "DELETE",
      "/api/v1/functions/f1?bucket=b&scope=s" },
    { "get", e.encode(on_function<eventing_get_function_request>("f:1@x", {}, {})), "GET", "/api/v1/functions/f:1@x" },
    { "get all never sends the scope", e.encode(all), "GET", "/api/v1/functions" },
    { "status never sends the scope", e.encode(status), "GET", "/api/v1/status" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& [ec, encoded] = c.encoded;
    // Checked before the fields, as a request that failed to encode has nothing meaningful to
    // compare. A failure here ends the whole test, not just this row.
    ASSERT_FALSE(ec);
    EXPECT_EQ(encoded.method, c.method);
    // Names and scopes are percent-encoded so they cannot change the shape of the path or query.
    // The slash in "f/1" becomes %2F and stays within one segment, and in the scope "&", "=" and
    // "+" become %26, %3D and %2B. A space is %20, not a plus sign, while ":" and "@" stay as they
    // are in a name.
    EXPECT_EQ(encoded.path, c.path);
    EXPECT_TRUE(encoded.body.empty());
    // Without a body there must be no content type either.
    EXPECT_EQ(encoded.headers.count("content-type"), 0U);
    // The flag is expected to be false for requests that carry no definition; the upsert test
    // expects the opposite.
    EXPECT_FALSE(encoded.secret_body);
  }
  // a name that would be another resource is refused before anything is sent
  EXPECT_EQ(e.encode(on_function<eventing_drop_function_request>("..", {}, {})).first, invalid);
  // With an empty name the path would end at the list of functions and no longer point at one of
  // them.
  EXPECT_EQ(e.encode(on_function<eventing_get_function_request>("", {}, {})).first, invalid);

  EXPECT_EQ(eventing_get_all_functions_request{}.type, core::service_type::eventing);
  EXPECT_EQ(eventing_deploy_function_request{}.type, core::service_type::eventing);
  EXPECT_EQ(eventing_upsert_function_request{}.type, core::service_type::eventing);
  // Operation names are not unique to a request type, so they cannot be used to tell these two
  // apart.
  EXPECT_EQ(eventing_get_all_functions_request::operation_name, eventing_drop_function_request::operation_name);
  EXPECT_EQ(eventing_get_status_request::operation_name, "manager_eventing_functions_status");
}

// Checks the request that has a body: the path, the header, the exact JSON and the mark that the
// body is secret.
TEST(EventingRequests, UpsertCarriesTheDefinitionAsASecret)
{
  eventing_upsert_function_request upsert{};
  // The slash tests both forms of the name: escaped in the path as f%2F1, and unchanged in the
  // body as the appname.
  upsert.function.name = "f/1";
  upsert.function.code = "function OnUpdate() {}";
  upsert.function.source_keyspace.bucket = "src";
  upsert.function.metadata_keyspace.bucket = "meta";
  // The bearer key ends up in clear text in the body, which is why secret_body has to be true for
  // this request.
  upsert.function.curl_bindings = { { "api", "https://h", false, true, eventing::curl_bearer_auth{ "k3y" } } };
  // The scope is sent twice, in the query and as function_scope in the body; the definition's own
  // scope is left unset.
  upsert.bucket = "b";
  upsert.scope = "s";
  test::management::encoder e{};
  auto [ec, encoded] = e.encode(upsert);
  ASSERT_FALSE(ec);
  EXPECT_EQ(encoded.method, "POST");
  EXPECT_EQ(encoded.path, "/api/v1/functions/f%2F1?bucket=b&scope=s");
  // at() throws when the header is missing, so its absence fails the test as well.
  EXPECT_EQ(encoded.headers.at("content-type"), "application/json");
  EXPECT_TRUE(encoded.secret_body);
  EXPECT_EQ(encoded.body,
            R"({"appcode":"function OnUpdate() {}","appname":"f/1","depcfg":{"curl":[{"allow_cookies":false,)"
            R"("auth_type":"bearer","bearer_key":"k3y","hostname":"https://h","validate_ssl_certificate":true,)"
            R"("value":"api"}],"metadata_bucket":"meta","source_bucket":"src"},"function_scope":{"bucket":"b",)"
            R"("scope":"s"},"settings":{"deployment_status":false,"processing_status":false}})");
  // An upsert must not be reported as idempotent, so code that consults this flag will not treat a
  // repeat as harmless.
  EXPECT_FALSE(upsert.is_idempotent());
}

// An error is recognised by its name, in three outcomes: a code with its details, no error at all,
// or an exception when the body has a name but its other members cannot be read.
TEST(EventingRequests, ErrorBodiesByName)
{
  struct error_case
  {
    std::string body;
    // Not looked at when the row is marked unreadable.
    std::error_code ec;
    // the extraction throws
    bool unreadable{ false };
  };
  // Code 7 and description "what" are fixed because the loop compares with them. The extra members
  // go in before the closing brace and must start with a comma.
  const auto error = [](const std::string& name, const std::string& more = {}) {
    return R"({"name":")" + name + R"(","code":7,"description":"what")" + more + "}";
  };
  // ERR_APP_NOT_DEPLOYED turns into paused when runtime_info.info is a text containing "already in
  // paused state"; a number there, or runtime_info given as plain text, changes nothing. Names are
  // case-sensitive, so "err_app_paused" is unknown and becomes an internal failure. A body without
  // a text name counts as no error, but once there is one, the description must be a text and the
  // code a whole number not below zero.
  const std::vector<error_case> cases{
    { error("ERR_APP_NOT_FOUND_TS"), not_found },
    { error("ERR_APP_NOT_DEPLOYED"), not_deployed },
    { error("ERR_APP_NOT_DEPLOYED", R"(,"runtime_info":{"info":"Function: f is already in paused state"})"), paused },
    { error("ERR_APP_NOT_DEPLOYED", R"(,"runtime_info":{"info":"Function: f is not running"})"), not_deployed },
    { error("ERR_APP_NOT_DEPLOYED", R"(,"runtime_info":{"info":7})"), not_deployed },
    { error("ERR_APP_NOT_DEPLOYED", R"(,"runtime_info":"already in paused state")"), not_deployed },
    { error("ERR_HANDLER_COMPILATION"),
      errc::make_error_code(errc::management::eventing_function_compilation_failure) },
    { error("ERR_COLLECTION_MISSING"), errc::make_error_code(errc::common::collection_not_found) },
    { error("ERR_SRC_MB_SAME"), errc::make_error_code(errc::management::eventing_function_identical_keyspace) },
    { error("ERR_APP_NOT_BOOTSTRAPPED"), errc::make_error_code(errc::management::eventing_function_not_bootstrapped) },
    { error("ERR_APP_NOT_UNDEPLOYED"), deployed },
    { error("ERR_APP_ALREADY_DEPLOYED"), deployed },
    { error("ERR_APP_PAUSED"), paused },
    { error("ERR_APP_PAUSED", R"(,"runtime_info":{"info":"already in paused state"})"), paused },
    { error("ERR_BUCKET_MISSING"), errc::make_error_code(errc::common::bucket_not_found) },
    { error("ERR_INVALID_CONFIG"), invalid },
    { error("ERR_INTER_FUNCTION_RECURSION"), invalid },
    { error("err_app_paused"), internal },
    { error("ERR_SOMETHING_NEW"), internal },
    { error(""), internal },
    { R"([{"name":"ERR_APP_PAUSED","code":1,"description":"d"}])", ok },
    { R"("ERR_APP_PAUSED")", ok },
    { "14", ok },
    { R"({"code":1,"description":"d"})", ok },
    { R"({"name":614,"code":1,"description":"d"})", ok },
    { R"({"name":"ERR_APP_NOT_FOUND_TS","code":1})", {}, true },
    { R"({"name":"ERR_APP_NOT_FOUND_TS","description":"d"})", {}, true },
    { R"({"name":"ERR_APP_NOT_FOUND_TS","code":-1,"description":"d"})", {}, true },
    { R"({"name":"ERR_APP_NOT_FOUND_TS","code":"1","description":"d"})", {}, true },
    { R"({"name":"ERR_APP_NOT_FOUND_TS","code":1.5,"description":"d"})", {}, true },
    { R"({"name":"ERR_APP_NOT_FOUND_TS","code":1,"description":null})", {}, true },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Parsed outside the expected throw, so a row with malformed JSON cannot pass as an unreadable
    // error.
    const auto value = json::parse_json_text(c.body);
    if (c.unreadable) {
      EXPECT_THROW((void)eventing_error_from_body(value), reply_shape_error);
      continue;
    }
    const auto [ec, problem] = eventing_error_from_body(value);
    EXPECT_EQ(ec, c.ec) << ec.message();
    if (ec) {
      // This holds for rows built with the error lambda. A row written by hand that expects an
      // error code must use the same code and description.
      EXPECT_EQ(problem.code, 7U);
      // The name is passed on as received, even when it is unknown or empty, so the caller can
      // still see what the service said.
      EXPECT_EQ(problem.name, value.at("name").get<std::string>());
      EXPECT_EQ(problem.description, "what");
    } else {
      // When no error is recognised the details stay at their defaults, even if the body had a
      // code or description of its own.
      EXPECT_EQ(problem.code, 0U);
      EXPECT_TRUE(problem.name.empty() && problem.description.empty());
    }
  }
}

// A context with nothing but the error code filled in, for calling make_response directly without
// the reply table.
core::http_error_context
context_with(std::error_code ec)
{
  core::http_error_context ctx{};
  ctx.ec = ec;
  return ctx;
}

// A complete error body, used below with a failure status, with a success status and with an error
// already in the context.
const std::string paused_error = R"({"name":"ERR_APP_PAUSED","code":3,"description":"paused"})";

// Each action succeeds only on a success status; a refusal by name wins over the status.
TEST(EventingRequests, ActionReplies)
{
  // The columns are status, body, error already in the context, expected error and expected
  // details. A 200 with an empty body succeeds, but with text that is not JSON it is a parsing
  // failure. On a failure status the same kind of text gives an internal failure, and 429 gives
  // the rate limit. With a timeout in the context even a clear error body is not reported. An
  // error named without a description is a parsing failure, whatever the 404 suggests.
  const std::vector<reply_case> cases{
    { 200, "", ok, ok, "" },
    { 202, "", ok, ok, "" },
    { 200, R"({"code":0,"info":{"status":"Stored"}})", ok, ok, "" },
    { 200, "[]", ok, ok, "" },
    { 200, "not json", ok, parsing, "" },
    { 404, "", ok, internal, "" },
    { 500, "", ok, internal, "" },
    { 503, "<html>unavailable</html>", ok, internal, "" },
    { 400, R"({"code":0})", ok, internal, "" },
    { 429, "Limit(s) exceeded", ok, rate, "" },
    { 406, paused_error, ok, paused, "ERR_APP_PAUSED/3/paused" },
    { 200, paused_error, ok, paused, "ERR_APP_PAUSED/3/paused" },
    { 404, R"({"name":"ERR_APP_NOT_FOUND_TS","code":1})", ok, parsing, "" },
    { 406, paused_error, timeout, timeout, "" },
    { 200, "", timeout, timeout, "" },
  };
  // Joins the details as name/code/description, for example "ERR_APP_PAUSED/3/paused", and gives
  // an empty text when the response has none.
  const auto problem_text = [](const auto& response) {
    return response.error
             ? response.error->name + "/" + std::to_string(response.error->code) + "/" + response.error->description
             : std::string{};
  };
  // A generic lambda, so the one table can be run against each request type; all of them have to
  // treat replies alike.
  const auto run = [&](auto request) {
    SCOPED_TRACE(std::string{ decltype(request)::operation_name });
    run_reply_table(cases, [&](auto&& ctx, auto&& response) {
      auto got = request.make_response(std::move(ctx), std::move(response));
      // The context handed in must come back in the response with its identifier, on failures as
      // well as on success.
      EXPECT_EQ(got.ctx.client_context_id, test::management::reply_table_context_id);
      return std::pair{ got.ctx.ec, problem_text(got) };
    });
  };
  // The requests are left empty because the expected results depend on the reply alone.
  run(eventing_deploy_function_request{});
  run(eventing_undeploy_function_request{});
  run(eventing_pause_function_request{});
  run(eventing_resume_function_request{});
  run(eventing_drop_function_request{});
  run(eventing_upsert_function_request{});
}

// Builds one complete definition around a name. The scope is raw JSON and is inserted unquoted; an
// empty text leaves the function_scope member out, which differs from an empty object.
std::string
listed(const std::string& name, const std::string& scope_json)
{
  return R"({"version":"v","appname":")" + name +
         R"(","appcode":"c","depcfg":{"source_bucket":"s",)"
         R"("metadata_bucket":"m"})" +
         (scope_json.empty() ? std::string{} : R"(,"function_scope":)" + scope_json) + "}";
}

// Joins the names in their order, as in "plain,admin", so one comparison covers both which
// functions were kept and their order.
std::string
names(const std::vector<eventing::function>& functions)
{
  std::string text{};
  for (const auto& f : functions) {
    text += (text.empty() ? "" : ",") + f.name;
  }
  return text;
}

// Readers read whatever the status, and refuse what is no definition.
TEST(EventingRequests, GetAndGetAllReplies)
{
  // Unlike the actions, a definition is accepted here even with status 404, and an empty body is a
  // parsing failure even with status 200, because the caller asked for content. An error body is
  // still recognised first: the 404 naming ERR_APP_NOT_FOUND_TS gives not_found, while the same
  // name without a code gives a parsing failure.
  run_reply_table(
    {
      { 200, listed("f", ""), ok, ok, "f" },
      { 404, listed("f", ""), ok, ok, "f" },
      { 200, "", ok, parsing, "" },
      { 500, "", ok, parsing, "" },
      { 200, "not json", ok, parsing, "" },
      { 200, R"({"appname":"f","appcode":"c"})", ok, parsing, "" },
      { 200, "[]", ok, parsing, "" },
      { 404,
        R"({"name":"ERR_APP_NOT_FOUND_TS","code":10,"description":"Function: f not found"})",
        ok,
        not_found,
        "ERR_APP_NOT_FOUND_TS" },
      { 404, R"({"name":"ERR_APP_NOT_FOUND_TS","description":"x"})", ok, parsing, "" },
      { 200, listed("f", ""), timeout, timeout, "" },
    },
    [](auto&& ctx, auto&& response) {
      auto got = eventing_get_function_request{}.make_response(std::move(ctx), std::move(response));
      // Name and error name are joined without a separator. Each row expects at most one of them,
      // so a response that filled both would not match.
      return std::pair{ got.ctx.ec, got.function.name + (got.error ? got.error->name : std::string{}) };
    });

  // One function for each kind of scope. The last has a bucket but no scope and is expected in
  // none of the three runs below, neither as unscoped nor as part of bucket b.
  const std::string all = "[" + listed("plain", "") + "," + listed("admin", R"({"bucket":"*","scope":"*"})") + "," +
                          listed("scoped", R"({"bucket":"b","scope":"s"})") + "," +
                          listed("other", R"({"bucket":"b","scope":"t"})") + "," + listed("half", R"({"bucket":"b"})") +
                          "]";
  // Returns the handler for one requested scope. The inner lambda copies bucket and scope, since
  // it runs after this call has ended and its parameters are gone.
  const auto get_all = [](std::optional<std::string> bucket, std::optional<std::string> scope) {
    return [bucket, scope](auto&& ctx, auto&& response) {
      eventing_get_all_functions_request request{};
      request.bucket = bucket;
      request.scope = scope;
      auto got = request.make_response(std::move(ctx), std::move(response));
      return std::pair{ got.ctx.ec, names(got.functions) + (got.error ? got.error->name : std::string{}) };
    };
  };
  // Without a requested scope the unscoped and the "*" functions remain. One bad element refuses
  // the entire list: with "a" followed by {} or 7 the expected text is empty, so "a" is not
  // returned on its own. An object around the list is refused too.
  run_reply_table({ { 200, all, ok, ok, "plain,admin" },
                    { 200, "[]", ok, ok, "" },
                    { 200, R"({"functions":[]})", ok, parsing, "" },
                    { 200, "[" + listed("a", "") + ",{}]", ok, parsing, "" },
                    { 200, "[" + listed("a", "") + ",7]", ok, parsing, "" },
                    { 200, "", ok, parsing, "" },
                    { 403, R"({"name":"ERR_FORBIDDEN","code":2,"description":"no"})", ok, internal, "ERR_FORBIDDEN" },
                    { 200, all, timeout, timeout, "" } },
                  get_all({}, {}));
  // With both parts given, just the exact match is left; "plain" and "admin" are no longer
  // included.
  run_reply_table({ { 200, all, ok, ok, "scoped" } }, get_all("b", "s"));
  // A bucket alone gives the same result as no scope at all, and does not select the functions of
  // that bucket.
  run_reply_table({ { 200, all, ok, ok, "plain,admin" } }, get_all("b", {}));
}

// Each accepted report is flattened into one line of text, and each refused one must throw and
// leave the target as it was.
TEST(EventingStatus, ReadsTheReport)
{
  struct status_case
  {
    std::string body;
    // empty: refused
    std::string read;
  };
  // One complete entry whose values the expected lines rely on: 1 bootstrapping node, 2 deployed
  // nodes and both statuses true. Extra members must start with a comma.
  const auto app = [](const std::string& more) {
    return R"({"name":"f","composite_status":"deployed","num_bootstrapping_nodes":1,"num_deployed_nodes":2,)"
           R"("deployment_status":true,"processing_status":true)" +
           more + "}";
  };
  // The enumerations are printed as their numbers, so reordering the enumerators breaks the
  // expected lines. In "1;f/3/1/2/0/0/-/-.-" the first 1 is the node count, 3 is "deployed", 1 and
  // 2 are the node numbers, the zeros are both statuses true, and the dashes are the absent
  // redeploy flag, bucket and scope.
  const auto summary = [](const eventing::status& s) {
    std::string text = std::to_string(s.num_eventing_nodes);
    for (const auto& f : s.functions) {
      // The redeploy flag has three outcomes: "r" for true, "n" for false and "-" when it was not
      // read, so a missing flag is not mistaken for false.
      text += ";" + f.name + "/" + std::to_string(static_cast<int>(f.composite_status)) + "/" +
              std::to_string(f.num_bootstrapping_nodes) + "/" + std::to_string(f.num_deployed_nodes) + "/" +
              std::to_string(static_cast<int>(f.deployment_status)) + "/" +
              std::to_string(static_cast<int>(f.processing_status)) + "/" +
              (f.redeploy_required ? (*f.redeploy_required ? "r" : "n") : "-") + "/" +
              f.function_scope.bucket.value_or("-") + "." + f.function_scope.scope.value_or("-");
    }
    return text;
  };
  // The node count must be an unsigned integer, so even 2.0 is refused. Missing or non-array apps
  // simply mean no functions. In an entry, a redeploy flag or function_scope of the wrong type is
  // skipped, but a missing deployment_status, a numeric name or a numeric bucket refuses the
  // report. The composite status is case-sensitive: "Paused" falls to 0, while "pausing" is 5.
  const std::vector<status_case> cases{
    { R"({"num_eventing_nodes":2})", "2" },
    { R"({"num_eventing_nodes":2,"apps":{}})", "2" },
    { R"({"num_eventing_nodes":2.0})", "" },
    { R"({"num_eventing_nodes":-1})", "" },
    { R"({"apps":[]})", "" },
    { "[]", "" },
    { R"({"num_eventing_nodes":1,"apps":[)" + app("") + "]}", "1;f/3/1/2/0/0/-/-.-" },
    { R"({"num_eventing_nodes":1,"apps":[)" + app(R"(,"redeploy_required":true,"function_scope":{"bucket":"b"})") +
        "]}",
      "1;f/3/1/2/0/0/r/b.-" },
    { R"({"num_eventing_nodes":1,"apps":[)" + app(R"(,"redeploy_required":"true","function_scope":"b.s")") + "]}",
      "1;f/3/1/2/0/0/-/-.-" },
    { R"({"num_eventing_nodes":1,"apps":[{"name":"g","composite_status":"Paused","num_bootstrapping_nodes":0,)"
      R"("num_deployed_nodes":0,"deployment_status":false,"processing_status":false}]})",
      "1;g/0/0/0/1/1/-/-.-" },
    { R"({"num_eventing_nodes":1,"apps":[{"name":"g","composite_status":"pausing","num_bootstrapping_nodes":0,)"
      R"("num_deployed_nodes":0,"deployment_status":true,"processing_status":false}]})",
      "1;g/5/0/0/0/1/-/-.-" },
    { R"({"num_eventing_nodes":1,"apps":[{"name":"g","composite_status":"deployed","num_bootstrapping_nodes":0,)"
      R"("num_deployed_nodes":0,"processing_status":false}]})",
      "" },
    { R"({"num_eventing_nodes":1,"apps":[)" + app(R"(,"function_scope":{"bucket":1})") + "]}", "" },
    { R"({"num_eventing_nodes":1,"apps":[7]})", "" },
    { R"({"num_eventing_nodes":1,"apps":[{"name":1,"composite_status":"deployed","num_bootstrapping_nodes":0,)"
      R"("num_deployed_nodes":0,"deployment_status":true,"processing_status":true}]})",
      "" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    eventing::status s{};
    // A value that no row contains, so it shows whether a refused report wrote to the target and
    // whether an accepted one replaced it.
    s.num_eventing_nodes = 99;
    if (c.read.empty()) {
      EXPECT_THROW(from_json(json::parse_json_text(c.body), s), reply_shape_error);
      EXPECT_EQ(s.num_eventing_nodes, 99U);
      continue;
    }
    from_json(json::parse_json_text(c.body), s);
    EXPECT_EQ(summary(s), c.read);
  }
}

// The status keeps its node count while the scope filter leaves out every function.
TEST(EventingStatus, ScopeFilterOfTheReply)
{
  // Like the entry above, but with a chosen name and an optional scope given as raw JSON; the
  // numbers are all zero because only the filtering matters here.
  const auto app = [](const std::string& name, const std::string& scope) {
    return R"({"name":")" + name +
           R"(","composite_status":"undeployed","num_bootstrapping_nodes":0,)"
           R"("num_deployed_nodes":0,"deployment_status":false,"processing_status":false)" +
           (scope.empty() ? std::string{} : R"(,"function_scope":)" + scope) + "}";
  };
  const std::string report = R"({"num_eventing_nodes":3,"apps":[)" + app("plain", "") + "," +
                             app("admin", R"({"bucket":"*","scope":"*"})") + "," +
                             app("scoped", R"({"bucket":"b","scope":"s"})") + "]}";
  struct filter_case
  {
    std::optional<std::string> bucket;
    std::optional<std::string> scope;
    std::string names;
  };
  // The scope b/x matches nothing and gives an empty list without an error. A scope without a
  // bucket behaves like no scope, so "plain" and "admin" stay.
  for (const auto& c : std::vector<filter_case>{
         { {}, {}, "plain,admin" }, { "b", "s", "scoped" }, { "b", "x", "" }, { {}, "s", "plain,admin" } }) {
    eventing_get_status_request request{};
    request.bucket = c.bucket;
    request.scope = c.scope;
    // The context starts without an error; with one, the report would not be read at all, as the
    // last row of the table below shows.
    auto got = request.make_response(context_with({}), reply(200, report));
    ASSERT_FALSE(got.ctx.ec) << got.ctx.ec.message();
    // The count describes the cluster and not the list, so it is 3 for each filter, even where no
    // function is left.
    EXPECT_EQ(got.status.num_eventing_nodes, 3U);
    std::string listed{};
    for (const auto& f : got.status.functions) {
      listed += (listed.empty() ? "" : ",") + f.name;
    }
    EXPECT_EQ(listed, c.names);
  }
  // Each row ends in "0/0", so a failed response has a default status. The last row matters most:
  // its report is valid and says 3 nodes, but the timeout already in the context wins and nothing
  // of the report gets through.
  run_reply_table({ { 200, R"({"num_eventing_nodes":2.5})", {}, parsing, "0/0" },
                    { 200, "", {}, parsing, "0/0" },
                    { 500,
                      R"({"name":"ERR_APP_NOT_BOOTSTRAPPED","code":5,"description":"later"})",
                      {},
                      errc::make_error_code(errc::management::eventing_function_not_bootstrapped),
                      "0/0" },
                    { 200, report, timeout, timeout, "0/0" } },
                  [](auto&& ctx, auto&& response) {
                    auto got = eventing_get_status_request{}.make_response(std::move(ctx), std::move(response));
                    // The text is the node count and the number of functions, which together show
                    // whether any part of the report was stored.
                    return std::pair{ got.ctx.ec,
                                      std::to_string(got.status.num_eventing_nodes) + "/" +
                                        std::to_string(got.status.functions.size()) };
                  });
}
} // namespace
