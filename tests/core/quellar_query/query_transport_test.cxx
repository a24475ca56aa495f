#include "query_fixture.hxx"

#include "core/buffered_http_response.hxx"
#include "core/http_component.hxx"
#include "core/http_request.hxx"
#include "core/utils/json_streaming_lexer_error.hxx"
#include "tests/support/log_capture.hxx"

#include <asio/error.hpp>

namespace {
using namespace tarnwick::test::quellar_query;
using tarnwick::test::log_capture;
namespace lexer = tarnwick::errc;

// A response that cannot be read up to its rows ends the query at once, long before its deadline,
// with the code that says why; its timers go with it. A connection the server closed is a
// network failure (never the caller's cancel) that names the node, and so is a body whose HTTP
// framing breaks; a body that is not JSON (an HTML or plain-text error page) keeps its HTTP status
// and first bytes in the context.
TEST_F(QuellarQueryTest, AResponseThatCannotBeReadEndsTheQueryAtOnce)
{
  const std::string html =
    "<html><head><title>500 Internal Server Error</title></head><body>" + std::string(400, 'x') + "</body></html>";
  struct failure_case
  {
    const char* name;
    json rule;
    std::error_code code;
    std::string message;      // how the message begins
    json ctx;                 // members the context holds ("*": any non-empty text)
    json directive = nullptr; // when set, the query's own directive instead of a rule
  };
  const std::string transport = "Failed to execute the HTTP request for the query. client_context_id=";
  const std::string not_json = "The query response is not the JSON document expected (HTTP status ";
  const std::vector<failure_case> cases{
    { "connection closed before the response",
      { { "close", true } },
      tarnwick::errc::network::end_of_stream,
      transport,
      { { "last_dispatched_to", "*" }, { "retry_attempts", 0 } } },
    { "body ends before the rows",
      { { "body", R"({"requestID":"x","signature":{"*":"*"})" } },
      lexer::streaming_json_lexer::generic,
      not_json + "200: ",
      { { "http_status", "200" }, { "body", R"({"requestID":"x","signature":{"*":"*"})" } } },
    { "malformed before the rows",
      { { "body", R"({"requestID":"x",,"results":[1]})" } },
      lexer::streaming_json_lexer::stray_token,
      not_json + "200: ",
      { { "http_status", "200" }, { "body", R"({"requestID":"x",,"results":[1]})" } } },
    { "a root that is not an object",
      { { "body", "[1,2]" } },
      lexer::streaming_json_lexer::root_is_not_an_object,
      not_json + "200: ",
      { { "http_status", "200" }, { "body", "[1,2]" } } },
    { "an HTML error page",
      { { "status", 500 }, { "body", html }, { "headers", { { "content-type", "text/html" } } } },
      lexer::streaming_json_lexer::special_expected,
      not_json + "500: ",
      { { "http_status", "500" }, { "body", html.substr(0, 256) } } },
    { "a plain-text error page",
      { { "status", 503 }, { "body", "Service Unavailable" }, { "headers", { { "content-type", "text/plain" } } } },
      lexer::streaming_json_lexer::special_expected,
      not_json + "503: ",
      { { "http_status", "503" }, { "body", "Service Unavailable" } } },
    // the head is whole, then the body's framing breaks: the node's fault, never a cancel
    { "a chunk size that is not a number before the rows",
      { { "raw",
          json::array(
            { "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n11\r\n{\"requestID\":\"x\",\r\n", "zz\r\n" }) } },
      tarnwick::errc::network::protocol_error,
      "The query response stopped being HTTP that the client can read before its rows began; the log names the "
      "fault. client_context_id=",
      { { "http_status", "200" }, { "last_dispatched_to", "*" } } },
    { "connection closed while the text before the rows arrives",
      nullptr,
      tarnwick::errc::network::end_of_stream,
      "The connection ended before the query response's rows began. client_context_id=",
      { { "http_status", "200" }, { "last_dispatched_to", "*" } },
      { { "rows", 5 }, { "closeBeforeRows", true } } },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_capture log;
    if (c.directive.is_null()) {
      auto rule = c.rule;
      rule["service"] = "analytics";
      rule["times"] = 1;
      http::control(*cluster_, "addHttpRule", rule);
    }
    const auto started_at = std::chrono::steady_clock::now();
    auto query = run(statement(c.directive.is_null() ? "SELECT 1" : directed(c.directive), 20s));
    ASSERT_TRUE(query.started);
    auto got = query.wait();
    ASSERT_TRUE(got);
    EXPECT_LT(std::chrono::steady_clock::now() - started_at, 10s);
    EXPECT_FALSE(got->result);
    EXPECT_EQ(got->err.ec, c.code) << got->err.ec.message();
    EXPECT_EQ(got->err.message.rfind(c.message, 0), 0U) << got->err.message;
    EXPECT_NE(got->err.message.find(query.id()), std::string::npos) << got->err.message;
    for (const auto& [key, expected] : c.ctx.items()) {
      const auto& ctx = got->err.ctx();
      ASSERT_TRUE(ctx.contains(key)) << key << " in " << got->err.message_with_ctx();
      if (expected == "*") {
        EXPECT_FALSE(ctx.at(key).get<std::string>().empty()) << key;
      } else {
        EXPECT_EQ(ctx.at(key), expected) << key;
      }
    }
    EXPECT_TRUE(http::eventually(
      [&]() { return log.contains("Cleaning up pending query operation timers, client_context_id=" + query.id()); }));
    EXPECT_EQ(query.done->calls(), 1);
  }
}

// The row lexer passes a header that the JSON parser refuses (an escape that opens a surrogate
// pair and never closes it). The parser's own words quote what it last read, a piece of the reply;
// the failure names only its kind and position, in the error and in every log line.
TEST_F(QuellarQueryTest, AHeaderTheParserRefusesIsToldByPositionNotByItsText)
{
  log_capture log;
  const std::string body = R"({"requestID":"hush-\ud800-hush","results":[1]})";
  http::control(*cluster_, "addHttpRule", { { "service", "analytics" }, { "times", 1 }, { "body", body } });
  auto query = run(statement("SELECT 1", 20s));
  ASSERT_TRUE(query.started);
  auto got = query.wait();
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->result);
  EXPECT_EQ(got->err.ec, tarnwick::core::quellar::errc::generic_quellar_error) << got->err.ec.message();
  EXPECT_EQ(got->err.message, "Could not parse the query response: not JSON at line 1, column 26 (byte 25)");
  EXPECT_TRUE(http::eventually(
    [&]() { return log.contains("Cleaning up pending query operation timers, client_context_id=" + query.id()); }));
  for (const auto& line : log.take()) {
    EXPECT_EQ(line.message.find("hush"), std::string::npos) << line.message;
  }
}

// The result a started query was answered with; none, and a failure of the test, when it was not
// accepted.
std::optional<quellar::query_result>
accepted(const started_query& query)
{
  if (!query.started) {
    ADD_FAILURE() << "refused: " << query.started.error().message;
    return std::nullopt;
  }
  auto got = query.wait();
  if (!got || !got->result) {
    ADD_FAILURE() << (got ? got->err.message_with_ctx() : std::string{ "never answered" });
    return std::nullopt;
  }
  return std::move(got->result);
}

// The text after the rows is read only when the caller asks for the metadata. One the row lexer
// passes and the JSON parser refuses, or one whose duration does not parse, is told by what went
// wrong and where, never by a piece of it: neither the exception nor any log line quotes the reply.
// The rows still end as usual, and a second ask fails the same way.
TEST_F(QuellarQueryTest, ATrailerThatCannotBeReadIsToldWithoutItsText)
{
  struct trailer_case
  {
    const char* name;
    std::string body;
    std::string message;
  };
  const std::vector<trailer_case> cases{
    { "an escape that opens a surrogate pair and never closes it",
      R"({"requestID":"r","results":[1],"warnings":[{"code":1,"msg":"hush-\ud800-hush"}]})",
      // the position within the document without its rows: {"requestID":"r","results":[],...
      "Could not parse the query metadata: not JSON at line 1, column 71 (byte 70)" },
    { "a duration that does not parse",
      R"({"requestID":"r","results":[1],"metrics":{"elapsedTime":"hush-hush","executionTime":"1ms",)"
      R"("resultCount":1,"resultSize":1,"processedObjects":1}})",
      "query metrics: 'elapsedTime' is not a duration" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_capture log;
    http::control(*cluster_, "addHttpRule", { { "service", "analytics" }, { "times", 1 }, { "body", c.body } });
    auto result = accepted(run(statement("SELECT 1", 20s)));
    ASSERT_TRUE(result);
    quellar::error failure{};
    EXPECT_EQ(read_all(*result, failure), std::vector<std::string>{ "1" });
    EXPECT_FALSE(failure) << failure.message_with_ctx();
    for (int ask = 0; ask < 2; ++ask) {
      try {
        static_cast<void>(result->metadata());
        ADD_FAILURE() << "metadata() read the trailer";
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string{ e.what() }, c.message);
      }
    }
    for (const auto& line : log.take()) {
      EXPECT_EQ(line.message.find("hush"), std::string::npos) << line.message;
    }
  }
}

// Trailer fields after a chunked body are held to the bound of a response head. Past it, the
// streamed query and a reply read whole are refused alike: protocol_error, and a log line that
// names the bound. A streamed document that was whole before them still ends as usual (its end
// was delivered already); one cut short ends with that error after its rows.
TEST_F(QuellarQueryTest, TrailerFieldsPastTheirBoundAreRefusedAlikeOnBothRoads)
{
  const std::string bound_line = "response head exceeds 65536 bytes, closing the connection";
  struct trailer_case
  {
    const char* name;
    std::string body;
    std::error_code query_code; // success: the rows end as usual
  };
  const std::vector<trailer_case> cases{
    { "a whole document",
      R"({"requestID":"r","signature":{"*":"*"},"results":[{"i":0}],"status":"success","metrics":)"
      R"({"elapsedTime":"1ms","executionTime":"1ms","resultCount":1,"resultSize":7,"processedObjects":1}})",
      {} },
    { "a document cut short",
      R"({"requestID":"r","signature":{"*":"*"},"results":[{"i":0},)",
      tarnwick::errc::network::protocol_error },
  };
  const json rule_base{ { "service", "analytics" }, { "times", 1 }, { "trailerBytes", 4 * 65536 } };
  tarnwick::core::http_component component(runner_.cluster().io_context(), runner_.cluster());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rule = rule_base;
    rule["body"] = c.body;
    {
      SCOPED_TRACE("read whole");
      log_capture log;
      http::control(*cluster_, "addHttpRule", rule);
      tarnwick::core::http_request request{};
      request.type = tarnwick::core::service_type::analytics;
      request.method = "POST";
      request.path = "/api/v1/request";
      request.headers["content-type"] = "application/json";
      request.body = R"({"statement":"SELECT 1"})";
      request.timeout = 20s;
      http::once_probe<std::error_code> done;
      auto op = component.do_http_request_buffered(
        request, [&done](tarnwick::core::buffered_http_response, std::error_code ec) { done.set(ec); });
      ASSERT_TRUE(op.has_value());
      EXPECT_EQ(done.wait(), std::error_code{ tarnwick::errc::network::protocol_error });
      EXPECT_TRUE(http::eventually([&]() { return log.contains(bound_line); }));
    }
    {
      SCOPED_TRACE("streamed");
      log_capture log;
      http::control(*cluster_, "addHttpRule", rule);
      auto result = accepted(run(statement("SELECT 1", 20s)));
      ASSERT_TRUE(result);
      quellar::error failure{};
      EXPECT_EQ(as_json(read_all(*result, failure)), json::parse(R"([{"i":0}])"));
      EXPECT_EQ(failure.ec, c.query_code) << failure.message_with_ctx();
      if (failure) {
        EXPECT_EQ(failure.ctx().value("rows_delivered", std::uint64_t{ 99 }), 1U) << failure.message_with_ctx();
      } else {
        EXPECT_TRUE(result->metadata().has_value());
      }
      EXPECT_TRUE(http::eventually([&]() { return log.contains(bound_line); }));
    }
  }
}
} // namespace

namespace {
// A query that waits for the cluster's first configuration hears of a failed bootstrap with the
// bootstrap error's own code and message.
TEST_F(QuellarQueryTest, ABootstrapFailureReachesTheWaitingQuery)
{
  cluster::cluster_runner runner;
  tarnwick::core::origin origin{
    http::credentials_of(*cluster_), "127.0.0.1", http::fixture_port(*cluster_, "refusedPort"), cluster::test_options()
  };
  ASSERT_EQ(runner.open(origin), std::error_code{});
  quellar::agent agent(runner.cluster().io_context(), agent_config(runner.cluster()));
  const std::string see_logs = " due to a bootstrap error.  See logs for further details.  bootstrap_error.message=";
  // A query that came before the failure waits and is answered by it; one that comes once the
  // failure is known is refused at once.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    log_capture log;
    auto query = run_on(agent, statement("SELECT 1", 20s));
    auto got = query.wait();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->result);
    EXPECT_EQ(got->err.ec, tarnwick::errc::network::no_endpoints_left) << got->err.ec.message();
    // The context holds the bootstrap's own text and the node it was about.
    const auto& ctx = got->err.ctx();
    ASSERT_TRUE(ctx.contains("bootstrap_error")) << ctx.dump();
    EXPECT_EQ(ctx.size(), 1U) << ctx.dump();
    const auto& bootstrap = ctx.at("bootstrap_error");
    EXPECT_EQ(bootstrap.value("host", ""), "127.0.0.1") << ctx.dump();
    EXPECT_EQ(bootstrap.value("port", ""), std::to_string(http::fixture_port(*cluster_, "refusedPort"))) << ctx.dump();
    const auto& message = got->err.message;
    EXPECT_NE(message.find("bootstrap_error.message=" + bootstrap.value("message", "?") + ", "), std::string::npos)
      << message;
    const std::string prefix = query.started ? "Failed to execute the HTTP request for the query"
                                             : "Failed to create the HTTP pending operation";
    EXPECT_EQ(message.rfind(prefix + see_logs, 0), 0U) << message;
    const auto id_at = message.rfind(", client_context_id=");
    ASSERT_NE(id_at, std::string::npos) << message;
    EXPECT_GT(id_at, prefix.size() + see_logs.size()) << "no bootstrap message in " << message;
    if (query.started) {
      EXPECT_EQ(message.substr(id_at + 20), query.id());
    } else {
      EXPECT_EQ(query.started.error().message, message);
      EXPECT_EQ(query.started.error().ec, got->err.ec);
    }
    EXPECT_TRUE(
      log.contains("Cleaning up pending query operation timers, client_context_id=" + message.substr(id_at + 20)));
    EXPECT_EQ(query.done->calls(), 1);
  }
}
} // namespace
