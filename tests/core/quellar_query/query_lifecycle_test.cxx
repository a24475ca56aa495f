#include "query_fixture.hxx"

#include "tests/support/log_capture.hxx"

#include <asio/post.hpp>

#include <future>

namespace {
using namespace tarnwick::test::quellar_query;
using tarnwick::test::log_capture;

bool
is_uuid(const std::string& text)
{
  if (text.size() != 36) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : std::isxdigit(static_cast<unsigned char>(text[i])) == 0) {
      return false;
    }
  }
  return true;
}

// Retries that never succeed end at the deadline with errc::timeout; the context tells how many
// retries were made, where the last answered attempt went and what the server said last.
TEST_F(QuellarQueryTest, RetriesEndAtTheDeadlineWithTheLastServerErrors)
{
  log_capture log;
  auto query = run(statement(directed({ { "retriableErrors", 1000 } }), 700ms));
  ASSERT_TRUE(query.started);
  auto got = query.wait();
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->result);
  EXPECT_EQ(got->err.ec, quellar::errc::timeout);
  EXPECT_TRUE(got->err.message.empty()) << got->err.message;
  const auto& ctx = got->err.ctx();
  ASSERT_TRUE(ctx.at("retry_attempts").is_number_unsigned()) << ctx.dump();
  const auto retries = ctx.at("retry_attempts").get<int>();
  EXPECT_GE(retries, 1) << ctx.dump();
  // every retry was sent; the last one may have been cut off by the deadline before the server
  // counted it
  std::this_thread::sleep_for(300ms);
  const auto attempts = attempts_of(query.id());
  EXPECT_TRUE(attempts == retries + 1 || attempts == retries) << attempts << " attempts, " << ctx.dump();
  const auto to = ctx.at("last_dispatched_to").get<std::string>();
  EXPECT_TRUE(to == analytics_address(0) || to == analytics_address(1)) << to;
  const auto from = ctx.at("last_dispatched_from").get<std::string>();
  EXPECT_EQ(from.rfind("127.0.0.1:", 0), 0U) << from;
  EXPECT_EQ(ctx.at("last_errors"),
            json::parse(R"([{"code":23000,"msg":"Analytics Service is temporarily unavailable"}])"));
  EXPECT_EQ(query.done->calls(), 1);
  // the caller has its answer: no retry is sent after it
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(attempts_of(query.id()), attempts);
  EXPECT_EQ(query.done->calls(), 1);
}

// A deadline that has already passed: timeout with no retries and no endpoint yet, whatever the
// request was doing.
TEST_F(QuellarQueryTest, ATimeoutOfZeroEndsTheQueryAtOnce)
{
  for (const auto timeout : { 0ms, -5ms }) {
    SCOPED_TRACE(timeout.count());
    auto query = run(statement(directed({ { "delayHeadersMs", 1500 } }), timeout));
    ASSERT_TRUE(query.started) << query.started.error().message;
    auto got = query.wait();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->result);
    EXPECT_EQ(got->err.ec, quellar::errc::timeout);
    const auto& ctx = got->err.ctx();
    EXPECT_EQ(ctx.at("retry_attempts"), 0);
    EXPECT_EQ(ctx.at("last_dispatched_to"), "");
    EXPECT_EQ(ctx.at("last_dispatched_from"), "");
    EXPECT_FALSE(ctx.contains("last_errors"));
  }
  // the requests in flight were abandoned: their connections are closed, not left waiting
  EXPECT_TRUE(http::eventually([]() { return http::open_connections(*cluster_, "analytics") == 0; }));
}

// The header comes in after the deadline has passed, while the I/O thread was held up: the caller
// gets the timeout, not rows it has no time left to read.
TEST_F(QuellarQueryTest, AHeaderAfterTheDeadlineGivesATimeout)
{
  log_capture log;
  auto query = run(statement(directed({ { "delayHeadersMs", 300 } }), 800ms));
  ASSERT_TRUE(query.started);
  ASSERT_TRUE(http::eventually([&]() { return attempts_of(query.id()) == 1; }));
  // the I/O thread is busy until the header and the deadline are both due
  std::promise<void> blocked;
  asio::post(runner_.cluster().io_context(), [&blocked]() {
    blocked.set_value();
    std::this_thread::sleep_for(1500ms);
  });
  blocked.get_future().wait();
  auto got = query.wait();
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->result);
  EXPECT_EQ(got->err.ec, quellar::errc::timeout) << got->err.message_with_ctx();
  EXPECT_EQ(query.done->calls(), 1);
  // the reactor hands out the socket's data before the expired timers: the header handler saw it
  EXPECT_TRUE(log.contains("Quellar Query request timed out before streaming rows could complete. client_context_id=" +
                           query.id()));
}

// A cancel before the response answers the caller at once and stops the request; the response
// that was on its way completes nothing.
TEST_F(QuellarQueryTest, ACancelBeforeTheResponseEndsTheQuery)
{
  log_capture log;
  auto query = run(statement(directed({ { "delayHeadersMs", 800 } }), 20s));
  ASSERT_TRUE(query.started);
  ASSERT_TRUE(http::eventually([&]() { return attempts_of(query.id()) == 1; }));
  (*query.started)->cancel();
  auto got = query.wait(1s);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->result);
  EXPECT_EQ(got->err.ec, quellar::client_errc::canceled);
  EXPECT_EQ(got->err.message, "The query operation was canceled by the caller.");
  EXPECT_TRUE(got->err.ctx().empty());
  EXPECT_EQ(got->thread, std::this_thread::get_id());
  EXPECT_TRUE(log.contains("Canceling pending query operation. client_context_id=" + query.id()));
  EXPECT_TRUE(log.contains("Cleaning up pending query operation timers, client_context_id=" + query.id()));
  // the HTTP request was stopped with it
  EXPECT_TRUE(http::eventually([]() { return http::open_connections(*cluster_, "analytics") == 0; }));
  std::this_thread::sleep_for(1s); // past the delayed header
  (*query.started)->cancel();
  EXPECT_EQ(query.done->calls(), 1);
  EXPECT_EQ(attempts_of(query.id()), 1);
}

// After the result has been handed over a cancel of the operation changes nothing: the rows keep
// coming, in order, to the end.
TEST_F(QuellarQueryTest, ACancelAfterTheResultLeavesTheRowsAlone)
{
  auto query = run(statement(directed({ { "rows", 2000 } }), 20s));
  ASSERT_TRUE(query.started);
  auto got = query.wait();
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->result) << got->err.message_with_ctx();
  (*query.started)->cancel();
  quellar::error failure{};
  auto rows = read_all(*got->result, failure);
  EXPECT_FALSE(failure) << failure.message_with_ctx();
  ASSERT_EQ(rows.size(), 2000U);
  EXPECT_EQ(query.done->calls(), 1);
}

// A closed cluster takes no request: the error is both returned and given to the callback, once,
// on the caller's thread.
TEST_F(QuellarQueryTest, AClosedClusterRefusesTheQuery)
{
  ASSERT_TRUE(runner_.close_and_wait());
  auto query = run(statement("SELECT 1"));
  ASSERT_FALSE(query.started);
  const auto& err = query.started.error();
  EXPECT_EQ(err.ec, quellar::client_errc::cluster_closed);
  const std::string prefix = "Failed to create the HTTP pending operation. client_context_id=";
  ASSERT_EQ(err.message.rfind(prefix, 0), 0U) << err.message;
  EXPECT_TRUE(is_uuid(err.message.substr(prefix.size()))) << err.message;
  EXPECT_TRUE(err.ctx().empty());
  auto got = query.wait(1s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->err.ec, quellar::client_errc::cluster_closed);
  EXPECT_EQ(got->err.message, err.message);
  EXPECT_EQ(got->thread, std::this_thread::get_id());
  EXPECT_FALSE(got->result);
  EXPECT_EQ(query.done->calls(), 1);
}

// Without a node that offers the analytics service the request fails before execute_query
// returns; the operation is returned all the same.
TEST_F(QuellarQueryTest, NoAnalyticsNodeGivesServiceNotAvailable)
{
  http::control(*cluster_, "changeMap", { { "dropService", { { "node", 0 }, { "service", "analytics" } } } });
  http::control(*cluster_, "changeMap", { { "dropService", { { "node", 1 }, { "service", "analytics" } } } });
  cluster::cluster_runner runner;
  ASSERT_EQ(runner.open(cluster::origin_of(*cluster_, { 0, 1 })), std::error_code{});
  ASSERT_TRUE(http::eventually([&runner]() { return runner.configured(); }));
  quellar::agent agent(runner.cluster().io_context(), agent_config(runner.cluster()));
  auto query = run_on(agent, statement("SELECT 1"));
  ASSERT_TRUE(query.started) << query.started.error().message;
  ASSERT_EQ(query.done->calls(), 1); // before execute_query returned
  auto got = query.wait(1s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->err.ec, tarnwick::errc::common::service_not_available) << got->err.ec.message();
  EXPECT_EQ(got->err.message, "Failed to execute the HTTP request for the query. client_context_id=" + query.id());
  EXPECT_EQ(got->thread, std::this_thread::get_id());
  EXPECT_FALSE(got->result);
}

// Rows come in order; the metadata is there once the end has been delivered, not before.
TEST_F(QuellarQueryTest, RowsInOrderThenTheMetadata)
{
  auto query =
    run(statement(directed({ { "rows", 5000 }, { "warnings", json::parse(R"([{"code":1,"msg":"w"}])") } }), 30s));
  ASSERT_TRUE(query.started);
  auto got = query.wait();
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->result) << got->err.message_with_ctx();
  EXPECT_FALSE(got->result->metadata().has_value());
  quellar::error failure{};
  auto rows = read_all(*got->result, failure);
  EXPECT_FALSE(failure) << failure.message_with_ctx();
  ASSERT_EQ(rows.size(), 5000U);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    ASSERT_EQ(json::parse(rows[k]).at("i"), k) << rows[k];
  }
  auto metadata = got->result->metadata();
  ASSERT_TRUE(metadata.has_value());
  EXPECT_EQ(metadata->metrics.result_count, 5000U);
  EXPECT_EQ(metadata->metrics.processed_objects, 5000U);
  ASSERT_EQ(metadata->warnings.size(), 1U);
  EXPECT_EQ(metadata->warnings[0].code, 1);
  EXPECT_EQ(metadata->warnings[0].message, "w");
  EXPECT_EQ(metadata->request_id.size(), 36U);
}
} // namespace
