#include "query_fixture.hxx"

#include "core/utils/json_streaming_lexer_error.hxx"
#include "tests/support/log_capture.hxx"

namespace {
using namespace tarnwick::test::quellar_query;
using tarnwick::test::log_capture;
namespace lexer = tarnwick::errc;

// A response that cannot be read up to its rows ends the query at once, long before its deadline,
// with the code that says why and nothing in the context; its timers go with it.
TEST_F(QuellarQueryTest, AResponseThatCannotBeReadEndsTheQueryAtOnce)
{
  struct failure_case
  {
    const char* name;
    json rule;
    std::error_code code;
    bool transport; // the request itself failed: the message names the HTTP request
  };
  const std::vector<failure_case> cases{
    { "connection closed before the response", { { "close", true } }, quellar::client_errc::canceled, true },
    { "body ends before the rows",
      { { "body", R"({"requestID":"x","signature":{"*":"*"})" } },
      lexer::streaming_json_lexer::generic,
      false },
    { "malformed before the rows",
      { { "body", R"({"requestID":"x",,"results":[1]})" } },
      lexer::streaming_json_lexer::stray_token,
      false },
    { "a root that is not an object",
      { { "body", "[1,2]" } },
      lexer::streaming_json_lexer::root_is_not_an_object,
      false },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_capture log;
    auto rule = c.rule;
    rule["service"] = "analytics";
    rule["times"] = 1;
    http::control(*cluster_, "addHttpRule", rule);
    const auto started_at = std::chrono::steady_clock::now();
    auto query = run(statement("SELECT 1", 20s));
    ASSERT_TRUE(query.started);
    auto got = query.wait();
    ASSERT_TRUE(got);
    EXPECT_LT(std::chrono::steady_clock::now() - started_at, 10s);
    EXPECT_FALSE(got->result);
    EXPECT_EQ(got->err.ec, c.code) << got->err.ec.message();
    EXPECT_TRUE(got->err.ctx().empty()) << got->err.message_with_ctx();
    EXPECT_EQ(got->err.message,
              c.transport ? "Failed to execute the HTTP request for the query. client_context_id=" + query.id() : "");
    EXPECT_TRUE(http::eventually(
      [&]() { return log.contains("Cleaning up pending query operation timers, client_context_id=" + query.id()); }));
    EXPECT_EQ(query.done->calls(), 1);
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
    EXPECT_TRUE(got->err.ctx().empty());
    const auto& message = got->err.message;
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
