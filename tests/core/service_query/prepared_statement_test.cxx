// Prepared statements over the test cluster's query service: prepared and run at once where the
// cluster can, else the plan fetched and the request sent again by name and plan; stale names
// prepared again; every resend bounded, and the caller answered once.

#include "service_fixture.hxx"

#include "core/error_codes.hxx"
#include "core/utils/json_streaming_lexer.hxx"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test::service;
using core::topology::cluster_capability;

// Rows as a row callback receives them, from the I/O thread.
struct row_sink
{
  std::mutex mutex{};
  std::vector<std::string> rows{};

  core::operations::query_request::row_callback_type callback()
  {
    return [this](std::string row) {
      std::scoped_lock lock(mutex);
      rows.push_back(std::move(row));
      return core::utils::json::stream_control::keep_going;
    };
  }

  std::vector<std::string> taken()
  {
    std::scoped_lock lock(mutex);
    return rows;
  }
};

class PreparedStatementTest : public service_test<1>
{
protected:
  PreparedStatementTest()
    : service_test("client-prepared")
  {
  }

  void SetUp() override
  {
    service_test::SetUp();
    baseline_ = last_connection_id(*cluster_);
  }

  void configure_with(std::set<cluster_capability> capabilities)
  {
    configure(statement_config({ 0 }, std::move(capabilities)));
  }

  static core::operations::query_request prepared(const std::string& statement)
  {
    auto request = query(statement);
    request.adhoc = false;
    return request;
  }

  // requests that reached the query port, scripted answers included
  std::size_t sent() const { return request_count(connections(*cluster_, "query", baseline_)); }
};

TEST_F(PreparedStatementTest, EnhancedMissPreparesAndRunsAtOnceThenRunsByName)
{
  configure_with({ cluster_capability::enhanced_prepared_statements });
  row_sink sink;
  auto request = prepared("SELECT 5");
  request.row_callback = sink.callback();
  auto first = run(request);
  ASSERT_FALSE(first.ctx.ec) << first.ctx.ec.message();
  EXPECT_TRUE(first.rows.empty());
  EXPECT_EQ(sink.taken(), std::vector<std::string>{ R"({"$1":5})" });
  ASSERT_TRUE(first.prepared);
  auto second = run(prepared("SELECT 5"));
  ASSERT_FALSE(second.ctx.ec) << second.ctx.ec.message();
  EXPECT_EQ(second.rows, std::vector<std::string>{ R"({"$1":5})" });
  const auto bodies = received("query");
  ASSERT_EQ(bodies.size(), 2U);
  EXPECT_EQ(bodies[0].at("statement"), "PREPARE SELECT 5");
  EXPECT_EQ(bodies[0].at("auto_execute"), true);
  EXPECT_EQ(bodies[1].at("prepared"), *first.prepared);
  EXPECT_FALSE(bodies[1].contains("statement"));
  EXPECT_FALSE(bodies[1].contains("encoded_plan"));
}

TEST_F(PreparedStatementTest, MissWithoutEnhancedFetchesThePlanAndResendsOnce)
{
  configure_with({});
  row_sink sink;
  auto request = prepared("SELECT 6");
  request.row_callback = sink.callback();
  auto response = run(request);
  ASSERT_FALSE(response.ctx.ec) << response.ctx.ec.message();
  // the plan's row never reaches the caller: only the execution's
  EXPECT_EQ(sink.taken(), std::vector<std::string>{ R"({"$1":6})" });
  EXPECT_TRUE(response.rows.empty());
  auto bodies = received("query");
  ASSERT_EQ(bodies.size(), 2U);
  EXPECT_EQ(bodies[0].at("statement"), "PREPARE SELECT 6");
  EXPECT_FALSE(bodies[0].contains("auto_execute"));
  ASSERT_TRUE(bodies[1].contains("prepared"));
  ASSERT_TRUE(bodies[1].contains("encoded_plan"));
  EXPECT_FALSE(bodies[1].contains("statement"));
  // the next call goes by name and plan at once
  auto again = run(prepared("SELECT 6"));
  ASSERT_FALSE(again.ctx.ec);
  EXPECT_EQ(again.rows, std::vector<std::string>{ R"({"$1":6})" });
  bodies = received("query");
  ASSERT_EQ(bodies.size(), 3U);
  EXPECT_EQ(bodies[2].at("prepared"), bodies[1].at("prepared"));
  EXPECT_EQ(bodies[2].at("encoded_plan"), bodies[1].at("encoded_plan"));
}

TEST_F(PreparedStatementTest, TheSameTextInTwoScopesIsPreparedInEach)
{
  configure_with({ cluster_capability::enhanced_prepared_statements });
  for (const std::string scope : { "a", "b", "a", "b" }) {
    SCOPED_TRACE(scope);
    auto request = prepared("SELECT name FROM people");
    request.query_context = "default:`tundra`.`" + scope + "`";
    auto response = run(request);
    ASSERT_FALSE(response.ctx.ec) << response.ctx.ec.message();
    ASSERT_EQ(response.rows.size(), 3U);
    // a plan of the other scope would answer with that scope's rows
    EXPECT_EQ(nlohmann::json::parse(response.rows[0]).at("scope"), *request.query_context);
  }
  const auto bodies = received("query");
  ASSERT_EQ(bodies.size(), 4U);
  EXPECT_TRUE(bodies[0].contains("statement"));
  EXPECT_TRUE(bodies[1].contains("statement"));
  EXPECT_TRUE(bodies[2].contains("prepared"));
  EXPECT_TRUE(bodies[3].contains("prepared"));
  EXPECT_NE(bodies[2].at("prepared"), bodies[3].at("prepared"));
}

TEST_F(PreparedStatementTest, AStaleNameIsForgottenAndPreparedAgain)
{
  configure_with({ cluster_capability::enhanced_prepared_statements });
  for (const int code : { 4040, 4050, 4070 }) {
    SCOPED_TRACE(code);
    control(*cluster_, "reset");
    // a statement of its own per code: the cache keeps what the rounds before prepared
    const auto statement = "SELECT " + std::to_string(code);
    const auto row = R"({"$1":)" + std::to_string(code) + "}";
    const auto first = run(prepared(statement));
    ASSERT_TRUE(first.prepared) << first.ctx.ec.message() << " " << first.ctx.http_body;
    control(*cluster_, "setQueryBehaviour", { { "stale", { { "code", code }, { "times", 1 } } } });
    auto response = run(prepared(statement));
    ASSERT_FALSE(response.ctx.ec) << response.ctx.ec.message();
    EXPECT_EQ(response.rows, std::vector<std::string>{ row });
    ASSERT_TRUE(response.prepared);
    EXPECT_NE(*response.prepared, *first.prepared);
    auto bodies = received("query");
    ASSERT_EQ(bodies.size(), 3U);
    EXPECT_EQ(bodies[1].at("prepared"), *first.prepared);
    EXPECT_EQ(bodies[2].at("statement"), "PREPARE " + statement);
    // the new name is the one kept
    ASSERT_FALSE(run(prepared(statement)).ctx.ec);
    bodies = received("query");
    ASSERT_EQ(bodies.size(), 4U);
    EXPECT_EQ(bodies[3].at("prepared"), *response.prepared);
  }
}

TEST_F(PreparedStatementTest, ResendsAreBoundedOncePerReason)
{
  {
    SCOPED_TRACE("stale twice: the second answer is returned");
    configure_with({ cluster_capability::enhanced_prepared_statements });
    answer_stale(2);
    auto response = run(prepared("SELECT 9"));
    EXPECT_EQ(response.ctx.ec, errc::make_error_code(errc::query::prepared_statement_failure));
    EXPECT_EQ(response.ctx.first_error_code, 4050U);
    EXPECT_EQ(sent(), 2U);
  }
  {
    SCOPED_TRACE("a plan fetched twice in one call: one resend for each reason, then the error");
    control(*cluster_, "reset");
    baseline_ = last_connection_id(*cluster_);
    configure_with({});
    // the run by name finds the name stale, so the statement is prepared (and its plan fetched) again
    control(*cluster_, "setQueryBehaviour", { { "stale", { { "code", 4050 }, { "times", 1 } } } });
    auto response = run(prepared("SELECT 10"));
    EXPECT_EQ(response.ctx.ec, errc::make_error_code(errc::query::prepared_statement_failure));
    const auto bodies = received("query");
    ASSERT_EQ(bodies.size(), 3U);
    EXPECT_EQ(bodies[0].at("statement"), "PREPARE SELECT 10");
    EXPECT_TRUE(bodies[1].contains("prepared"));
    EXPECT_EQ(bodies[2].at("statement"), "PREPARE SELECT 10");
  }
}

TEST_F(PreparedStatementTest, AResendAfterTheServerClosedGoesOutOnANewSession)
{
  configure_with({ cluster_capability::enhanced_prepared_statements });
  // the stale answer closes its connection, as a server that drops a client after an error does
  answer_stale(1, true);
  auto response = run(prepared("SELECT 12"));
  ASSERT_FALSE(response.ctx.ec) << response.ctx.ec.message();
  EXPECT_EQ(response.rows, std::vector<std::string>{ R"({"$1":12})" });
  EXPECT_EQ(connections(*cluster_, "query", baseline_).size(), 2U);
}

TEST_F(PreparedStatementTest, AResendKeepsTheOverallDeadline)
{
  configure_with({ cluster_capability::enhanced_prepared_statements });
  for (const bool readonly : { false, true }) {
    SCOPED_TRACE(readonly);
    answer_stale(1);
    // the resent request is never answered
    control(*cluster_,
            "addHttpRule",
            { { "service", "query" }, { "path", "/query/service" }, { "noReply", true }, { "times", 1 } });
    auto request = prepared("SELECT 11");
    request.readonly = readonly;
    request.timeout = std::chrono::milliseconds(1500);
    const auto response = run(request, std::chrono::seconds(20));
    EXPECT_EQ(response.ctx.ec,
              errc::make_error_code(readonly ? errc::common::unambiguous_timeout : errc::common::ambiguous_timeout));
  }
}
} // namespace
