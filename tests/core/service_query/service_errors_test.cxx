// What the query and analytics requests make of the services' replies: rows and metadata, and the
// error code of every failure a reply can report, malformed replies included.

#include "service_fixture.hxx"

#include "core/error_codes.hxx"
#include "core/utils/json_streaming_lexer.hxx"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test::service;
using core::operations::analytics_status;

// Checks what the client makes of a service's reply: the error code, the rows and the metadata. A
// test that scripts its reply queues it with answer() and then sends a request through run(), so
// the queueing has to come first; other tests rely on the test cluster's own answers. HTTP status
// and body go in, and the response's ctx (error, statement, parameters) and meta (status, metrics,
// problems) come out. The two tables, one per service, share reply_case, and their loops queue a
// fresh single-use reply for each row.
class ServiceReplyTest : public service_test<1>
{
protected:
  ServiceReplyTest()
    : service_test("client-svc-errors")
  {
  }

  void SetUp() override
  {
    // The base sets the connect, idle and dispatch timeouts and has the cluster and the manager
    // ready, so it has to run before the configuration is handed over.
    service_test::SetUp();
    // Node 0 alone, with an empty capability set, so nothing here depends on an optional feature
    // of the cluster.
    configure(statement_config({ 0 }));
  }

  // Queues one scripted reply for the next request to the service. Both services are served at the
  // same path, so the service member is what keeps a query reply from answering an analytics
  // request. The rule is good for one request: if the client resent, the second send would no
  // longer meet the scripted reply.
  void answer(const std::string& service, std::uint32_t status, const std::string& body)
  {
    control(
      *cluster_,
      "addHttpRule",
      { { "service", service }, { "path", "/query/service" }, { "status", status }, { "body", body }, { "times", 1 } });
  }
};

// One row of an error table: the reply to script and the code the response must carry. The name
// goes into the trace, since the rows run in a loop and a failure would not otherwise say which
// one it was.
struct reply_case
{
  std::string name;
  std::uint32_t status;
  std::string body;
  // A row with {} here expects success: error codes compare by value and category, so it matches a
  // default-constructed code.
  std::error_code expected;
};

// Builds a reply whose status is "errors" and which lists a single error. The optional extra is
// the JSON text of an object merged into that entry: {"reason":{"code":12033}} yields an entry
// with code, msg and reason.
std::string
errors_body(std::uint64_t code, const std::string& message, const std::string& extra = {})
{
  nlohmann::json entry{ { "code", code }, { "msg", message } };
  // Parsing an empty text as JSON throws, so the default has to skip the merge.
  if (!extra.empty()) {
    entry.update(nlohmann::json::parse(extra));
  }
  // The braces around entry hold one object, not a pair of name and value, so the JSON library
  // makes them an array with one element, the shape the client expects of "errors".
  return nlohmann::json{ { "status", "errors" }, { "errors", { entry } } }.dump();
}

// Runs against the test cluster's own answer, so request and reply both take their normal path.
// The values checked come from three places: the reply, the port that served it, and the request
// as it was sent.
TEST_F(ServiceReplyTest, QueryRowsAndMetadata)
{
  auto request = query("SELECT name FROM people");
  request.query_context = "default:`b`.`s`";
  request.client_context_id = "ctx-rows";
  auto response = run(request);
  ASSERT_FALSE(response.ctx.ec) << response.ctx.ec.message();
  ASSERT_EQ(response.rows.size(), 3U);
  // Rows are handed over as JSON text, not as parsed values, so member order and the lack of white
  // space count in this comparison.
  EXPECT_EQ(response.rows[0], R"({"name":"ada","scope":"default:`b`.`s`"})");
  EXPECT_EQ(response.meta.status, "success");
  EXPECT_EQ(response.meta.client_context_id, "ctx-rows");
  EXPECT_FALSE(response.meta.request_id.empty());
  EXPECT_EQ(response.meta.signature, R"({"*":"*"})");
  ASSERT_TRUE(response.meta.metrics);
  EXPECT_EQ(response.meta.metrics->result_count, 3U);
  // 1500 microseconds is one and a half milliseconds, so a parser that dropped the fraction of the
  // duration would fail here.
  EXPECT_EQ(response.meta.metrics->elapsed_time, std::chrono::microseconds(1500));
  EXPECT_EQ(response.served_by_node, "127.0.0.1:" + std::to_string(cluster_->port(0, "qryx")));
  EXPECT_EQ(response.ctx.statement, "SELECT name FROM people");
  ASSERT_TRUE(response.ctx.parameters);
  EXPECT_EQ(nlohmann::json::parse(*response.ctx.parameters).at("client_context_id"), "ctx-rows");
  const auto bodies = received("query");
  ASSERT_EQ(bodies.size(), 1U);
  // The parsed body is written out again with sorted names and no white space. It equals the
  // stored parameters only if those are the text that was sent and were already in that form.
  EXPECT_EQ(bodies[0].dump(), *response.ctx.parameters);
}

// Covers how the code is chosen: first whether the reply can be read, then its status, then the
// first listed error by code and, for some codes, by message or reason.
TEST_F(ServiceReplyTest, QueryErrorTable)
{
  // Generic because the expected codes come from several enums: common, query and key_value.
  const auto ec = [](auto code) { return errc::make_error_code(code); };
  using errc::common;
  // 1 << 20 is 1048576 characters, so the row that uses it has its match only at the end of a very
  // long message.
  const std::string long_text(1 << 20, 'a');
  // An empty body is judged by the HTTP status: 503 gives service_not_available, 200 an internal
  // failure. A member of the wrong type makes the whole reply a parsing failure, while a "success"
  // status outweighs any errors listed. Code 5000 is told apart by its message, so "index ix Not
  // found" matches but "NOT FOUND" does not, nor does a text split over two lines. Code 12009 is
  // refined by its reason, where 17014.0 counts as the number 17014 but the text "17014" is
  // refused.
  const std::vector<reply_case> cases{
    { "empty body, 503", 503, "", ec(common::service_not_available) },
    { "empty body, 200", 200, "", ec(common::internal_server_failure) },
    { "not JSON", 200, "<html>", ec(common::parsing_failure) },
    { "not an object", 200, "[1]", ec(common::parsing_failure) },
    { "success with problems listed", 200, R"({"status":"success","errors":[{"code":4300,"msg":"x"}]})", {} },
    { "no status, no errors", 500, "{}", ec(common::internal_server_failure) },
    { "errors status, empty errors", 500, R"({"status":"errors","errors":[]})", ec(common::internal_server_failure) },
    { "a code that is text",
      400,
      R"({"status":"errors","errors":[{"code":"1065","msg":"x"}]})",
      ec(common::parsing_failure) },
    { "an entry without msg", 400, R"({"status":"errors","errors":[{"code":1065}]})", ec(common::parsing_failure) },
    { "errors not an array", 400, R"({"status":"errors","errors":{"code":1065}})", ec(common::parsing_failure) },
    { "status not text", 200, R"({"status":1})", ec(common::parsing_failure) },
    { "prepared not text", 200, R"({"status":"success","prepared":5})", ec(common::parsing_failure) },
    { "results not an array", 200, R"({"status":"success","results":{}})", ec(common::parsing_failure) },
    { "metrics without resultSize",
      200,
      R"({"status":"success","metrics":{"resultCount":1,"elapsedTime":"1ms","executionTime":"1ms"}})",
      ec(common::parsing_failure) },
    { "metrics with an unreadable duration",
      200,
      R"({"status":"success","metrics":{"resultCount":1,"resultSize":1,"elapsedTime":"1 sec","executionTime":"1ms"}})",
      ec(common::parsing_failure) },
    { "a reason code that is text",
      500,
      errors_body(12009, "x", R"({"reason":{"code":"17014"}})"),
      ec(common::parsing_failure) },
    { "1065 naming preserve_expiry as unrecognized",
      400,
      errors_body(1065, "Unrecognized parameter in request: preserve_expiry"),
      ec(common::feature_not_available) },
    { "1065 naming preserve_expiry otherwise",
      400,
      errors_body(1065, "bad preserve_expiry"),
      ec(common::invalid_argument) },
    { "1080", 500, errors_body(1080, "timeout"), ec(common::unambiguous_timeout) },
    { "3000", 400, errors_body(3000, "syntax"), ec(common::parsing_failure) },
    { "4060", 500, errors_body(4060, "x"), ec(errc::query::prepared_statement_failure) },
    { "4999", 500, errors_body(4999, "x"), ec(errc::query::planning_failure) },
    { "4300", 500, errors_body(4300, "x"), ec(common::index_exists) },
    { "5000 index already exists",
      500,
      errors_body(5000, "GSI CreateIndex() - cause: Index ix already exists"),
      ec(common::index_exists) },
    { "5000 index not found, either case of n and f",
      500,
      errors_body(5000, "the index ix Not found here"),
      ec(common::index_not_found) },
    { "5000 Index does not exist", 500, errors_body(5000, "Index does not exist"), ec(common::index_not_found) },
    { "5000 Bucket Not Found", 500, errors_body(5000, "Keyspace: Bucket Not Found"), ec(common::bucket_not_found) },
    { "5000 index limit",
      500,
      errors_body(5000, "Limit for number of indexes that can be created per scope has been reached"),
      ec(common::quota_limited) },
    { "5000 index and exists on two lines",
      500,
      errors_body(5000, "Index ix\nalready exists"),
      ec(common::internal_server_failure) },
    { "5000 NOT FOUND in capitals", 500, errors_body(5000, "index ix NOT FOUND"), ec(common::internal_server_failure) },
    { "5000 INDEX in capitals",
      500,
      errors_body(5000, "INDEX ix already exists"),
      ec(common::internal_server_failure) },
    { "5000 a megabyte of message before the match",
      500,
      errors_body(5000, long_text + " index ix not found"),
      ec(common::index_not_found) },
    { "12004", 500, errors_body(12004, "x"), ec(common::index_not_found) },
    { "12009 without a reason", 500, errors_body(12009, "x"), ec(errc::query::dml_failure) },
    { "12009 CAS mismatch text",
      500,
      errors_body(12009, "DML Error, possible causes include CAS mismatch"),
      ec(common::cas_mismatch) },
    { "12009 reason 12033", 500, errors_body(12009, "x", R"({"reason":{"code":12033}})"), ec(common::cas_mismatch) },
    { "12009 reason 17012",
      500,
      errors_body(12009, "x", R"({"reason":{"code":17012}})"),
      ec(errc::key_value::document_exists) },
    { "12009 reason 17014",
      500,
      errors_body(12009, "x", R"({"reason":{"code":17014.0}})"),
      ec(errc::key_value::document_not_found) },
    { "14500", 500, errors_body(14500, "x"), ec(errc::query::index_failure) },
    { "13014", 401, errors_body(13014, "x"), ec(common::authentication_failure) },
    { "1191", 429, errors_body(1191, "x"), ec(common::rate_limited) },
    { "7000", 500, errors_body(7000, "x"), ec(common::internal_server_failure) },
    { "only the first error decides",
      500,
      R"({"status":"errors","errors":[{"code":7000,"msg":"a"},{"code":4300,"msg":"b"}]})",
      ec(common::internal_server_failure) },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Queued inside the loop because the rule serves one request; queueing the whole table up
    // front would tie the rows to the order in which the cluster picks its rules.
    answer("query", c.status, c.body);
    auto response = run(query("SELECT 1"));
    EXPECT_EQ(response.ctx.ec, c.expected) << response.ctx.ec.message();
    // The HTTP status is kept even for replies that could not be parsed, and for the successful
    // row as well.
    EXPECT_EQ(response.ctx.http_status, c.status);
    EXPECT_EQ(response.ctx.statement, "SELECT 1");
  }
}

// Streaming sends the reply through a different path than collecting it does, and both have to
// report the same error.
TEST_F(ServiceReplyTest, AnUnreadableReplyIsAParsingFailureWhetherRowsAreStreamedOrNot)
{
  for (const bool streamed : { false, true }) {
    SCOPED_TRACE(streamed);
    // With a body that is not JSON, 503 no longer means service_not_available; that holds for an
    // empty body only.
    answer("query", 503, "<html>busy</html>");
    // The text breaks off inside the results array, after a first complete row, so the error shows
    // up when the rows have already begun.
    answer("analytics", 503, R"({"status":"fatal","results":[1,)");
    auto request = query("SELECT 1");
    auto statement = analytics("SELECT 1");
    if (streamed) {
      // The callbacks ask for more rows each time, so the error can only come from the reply and
      // not from a stream the caller stopped.
      request.row_callback = [](std::string) { return core::utils::json::stream_control::keep_going; };
      statement.row_callback = [](std::string) { return core::utils::json::stream_control::keep_going; };
    }
    EXPECT_EQ(run(request).ctx.ec, errc::make_error_code(errc::common::parsing_failure));
    EXPECT_EQ(run(statement).ctx.ec, errc::make_error_code(errc::common::parsing_failure));
  }
}

// The first error both decides the code and is copied to ctx, while the full lists stay in meta.
TEST_F(ServiceReplyTest, QueryFirstErrorIsKeptWithTheReply)
{
  answer(
    "query",
    500,
    R"({"status":"errors","requestID":"r-1","errors":[{"code":12009,"msg":"m1","reason":{"code":17014,"retry":false}},{"code":1,"msg":"m2"}],"warnings":[{"code":9,"msg":"w"}]})");
  auto response = run(query("SELECT 1"));
  EXPECT_EQ(response.ctx.ec, errc::make_error_code(errc::key_value::document_not_found));
  // The reason 17014 decides ec, but first_error_code stays the entry's own 12009.
  EXPECT_EQ(response.ctx.first_error_code, 12009U);
  EXPECT_EQ(response.ctx.first_error_message, "m1");
  EXPECT_EQ(response.meta.request_id, "r-1");
  ASSERT_TRUE(response.meta.errors);
  ASSERT_EQ(response.meta.errors->size(), 2U);
  EXPECT_EQ(response.meta.errors->at(0).reason, 17014U);
  EXPECT_EQ(response.meta.errors->at(0).retry, false);
  ASSERT_TRUE(response.meta.warnings);
  EXPECT_EQ(response.meta.warnings->at(0).code, 9U);
}

// The statements make the test cluster raise the errors itself: the first names code 12009, reason
// 17012 and the message "exists". This ties the scripted tables above to replies with the
// cluster's own layout.
TEST_F(ServiceReplyTest, ServiceErrorsOfTheTestClusterMapAlike)
{
  // the same codes as the service itself sends them
  const std::vector<std::pair<std::string, std::error_code>> cases{
    { "RAISE 12009 REASON 17012 exists", errc::make_error_code(errc::key_value::document_exists) },
    { "RAISE 4300 The index exists", errc::make_error_code(errc::common::index_exists) },
    { "NONSENSE", errc::make_error_code(errc::common::parsing_failure) },
  };
  for (const auto& [statement, expected] : cases) {
    SCOPED_TRACE(statement);
    EXPECT_EQ(run(query(statement)).ctx.ec, expected);
  }
}

TEST_F(ServiceReplyTest, AControlCharacterInTheClientContextIdSendsNothing)
{
  // The second id is built with an explicit length of 3, because a conversion from the literal
  // alone would stop at the zero byte and leave a plain "a".
  for (const auto& id : std::vector<std::string>{ "a\r\nx-injected: 1", std::string{ "a\0b", 3 }, "a\nb" }) {
    auto request = query("SELECT 1");
    request.client_context_id = id;
    auto response = run(request);
    EXPECT_EQ(response.ctx.ec, errc::make_error_code(errc::common::invalid_argument));
  }
  // Checked once after the loop: the request log must still be empty, which shows the ids are
  // refused before anything goes out, not by the service.
  EXPECT_TRUE(received("query").empty());
}

TEST_F(ServiceReplyTest, AnalyticsRowsAndMetadata)
{
  // Rows are numbered from 0, so with a limit of 3 the last one, at index 2, holds n equal to 2.
  auto request = analytics("SELECT * FROM numbers LIMIT 3");
  request.priority = true;
  auto response = run(request);
  ASSERT_FALSE(response.ctx.ec) << response.ctx.ec.message();
  ASSERT_EQ(response.rows.size(), 3U);
  EXPECT_EQ(response.rows[2], R"({"n":2,"text":"row 2 of 3"})");
  EXPECT_EQ(response.meta.status, analytics_status::success);
  EXPECT_EQ(response.meta.metrics.processed_objects, 3U);
  EXPECT_EQ(response.meta.metrics.execution_time, std::chrono::microseconds(1250));
  // Reads the raw records instead of calling received(), which returns the bodies alone; the
  // priority is recorded beside the body.
  const auto records = control(*cluster_, "queryRequests", { { "service", "analytics" } });
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].at("priority"), "-1");
}

TEST_F(ServiceReplyTest, AnalyticsErrorTable)
{
  const auto ec = [](auto code) { return errc::make_error_code(code); };
  using errc::common;
  // Same shape as errors_body(), but with the status "fatal" and a fixed message, since these rows
  // are told apart by code.
  const auto fatal = [](std::uint64_t code) {
    return nlohmann::json{ { "status", "fatal" }, { "errors", { { { "code", code }, { "msg", "m" } } } } }.dump();
  };
  // Named codes win over the range they lie in: 24045 is dataset_not_found, while 24000 and 24999
  // fall back to compilation_failure. Unlike for queries, a reply without a status is a parsing
  // failure, and the metrics must include processedObjects. A "running" status without errors is
  // still a failure, because the request has no finished result to return.
  const std::vector<reply_case> cases{
    { "503 not JSON", 503, "busy", ec(common::parsing_failure) },
    { "500 fatal 23007", 500, fatal(23007), ec(errc::analytics::job_queue_full) },
    { "21002", 500, fatal(21002), ec(common::unambiguous_timeout) },
    { "24006", 400, fatal(24006), ec(errc::analytics::link_not_found) },
    { "24025", 400, fatal(24025), ec(errc::analytics::dataset_not_found) },
    { "24044", 400, fatal(24044), ec(errc::analytics::dataset_not_found) },
    { "24045", 400, fatal(24045), ec(errc::analytics::dataset_not_found) },
    { "24034", 400, fatal(24034), ec(errc::analytics::dataverse_not_found) },
    { "24039", 400, fatal(24039), ec(errc::analytics::dataverse_exists) },
    { "24040", 400, fatal(24040), ec(errc::analytics::dataset_exists) },
    { "24000", 400, fatal(24000), ec(errc::analytics::compilation_failure) },
    { "24999", 400, fatal(24999), ec(errc::analytics::compilation_failure) },
    { "25000", 500, fatal(25000), ec(common::internal_server_failure) },
    { "running without errors", 200, R"({"status":"running"})", ec(common::internal_server_failure) },
    { "success with problems listed", 200, R"({"status":"success","errors":[{"code":24045,"msg":"m"}]})", {} },
    { "no status", 200, R"({"results":[]})", ec(common::parsing_failure) },
    { "metrics without processedObjects",
      200,
      R"({"status":"success","metrics":{"resultCount":1,"resultSize":1,"elapsedTime":"1ms","executionTime":"1ms"}})",
      ec(common::parsing_failure) },
    { "results not an array", 200, R"({"status":"success","results":1})", ec(common::parsing_failure) },
    { "warnings entry without code",
      200,
      R"({"status":"success","warnings":[{"msg":"m"}]})",
      ec(common::parsing_failure) },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer("analytics", c.status, c.body);
    auto response = run(analytics("SELECT 1"));
    EXPECT_EQ(response.ctx.ec, c.expected) << response.ctx.ec.message();
    EXPECT_EQ(response.ctx.statement, "SELECT 1");
    // The parameters have to be there on every row, including those whose reply could not be read.
    ASSERT_TRUE(response.ctx.parameters);
  }
}

TEST_F(ServiceReplyTest, AnalyticsStatusTextsAndTheFirstProblem)
{
  // An unfamiliar status text is not a parsing failure: it becomes unknown, and the first listed
  // error still decides the code.
  answer("analytics", 200, R"({"status":"weird","errors":[{"code":24045,"msg":"first"},{"code":1,"msg":"second"}]})");
  auto response = run(analytics("SELECT 1"));
  EXPECT_EQ(response.ctx.ec, errc::make_error_code(errc::analytics::dataset_not_found));
  EXPECT_EQ(response.meta.status, analytics_status::unknown);
  EXPECT_EQ(response.ctx.first_error_code, 24045U);
  EXPECT_EQ(response.ctx.first_error_message, "first");
  EXPECT_EQ(response.meta.errors.size(), 2U);
  // The first reply has been used up, so this one answers the second request. With no errors
  // listed, the first-error fields have to stay at zero and empty.
  answer("analytics", 200, R"({"status":"running"})");
  response = run(analytics("SELECT 1"));
  EXPECT_EQ(response.meta.status, analytics_status::running);
  EXPECT_EQ(response.ctx.first_error_code, 0U);
  EXPECT_TRUE(response.ctx.first_error_message.empty());
}
} // namespace
