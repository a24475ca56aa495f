// What a cluster's close leaves behind of the queries on it: nothing. Every query, stream and
// connecting session ends at once with an error, no timer stays armed, and the I/O context runs
// out of work by itself long before any query deadline.
#include "query_fixture.hxx"

#include "core/quellar/management_options.hxx"

#include <asio/post.hpp>

#include <future>
#include <vector>

namespace {
using namespace tarnwick::test::quellar_query;

using row_answer =
  std::pair<std::variant<std::monostate, quellar::query_result_row, quellar::query_result_end>, quellar::error>;

// A next_row started now; its answer once it comes.
std::shared_ptr<http::once_probe<row_answer>>
ask_row(quellar::query_result& result)
{
  auto probe = std::make_shared<http::once_probe<row_answer>>();
  result.next_row([probe](auto row, quellar::error err) { probe->set({ std::move(row), std::move(err) }); });
  return probe;
}

bool
is_row(const std::optional<row_answer>& answer)
{
  return answer && std::holds_alternative<quellar::query_result_row>(answer->first);
}

// Far beyond what the close may take: a timer left armed keeps the context busy until then.
constexpr auto query_deadline = 60s;
// The close's own work runs through well within this; only a timer left armed holds it longer.
constexpr auto drained_within = 5s;

// A stream read in part and then left (cancelled, or simply not read any further) holds rows
// parked in its channel, its stream timer and the operation's deadline; the close ends all of it.
TEST_F(QuellarQueryTest, CloseEndsAStreamReadInPart)
{
  for (const bool cancel_first : { true, false }) {
    SCOPED_TRACE(cancel_first ? "cancelled, then closed" : "left unread, then closed");
    cluster::cluster_runner runner{};
    ASSERT_EQ(runner.open(cluster::origin_of(*cluster_, { 0, 1 })), std::error_code{});
    ASSERT_TRUE(http::eventually([&runner]() { return runner.configured(); }));
    quellar::agent agent{ runner.cluster().io_context(), agent_config(runner.cluster()) };
    auto query = run_on(agent, statement(directed({ { "rows", 100000 } }), query_deadline));
    auto got = query.wait();
    ASSERT_TRUE(got && got->result) << (got ? got->err.message_with_ctx() : "no answer");
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(is_row(ask_row(*got->result)->wait(10s)));
    }
    if (cancel_first) {
      got->result->cancel();
    }
    ASSERT_TRUE(runner.close_and_wait());
    EXPECT_TRUE(runner.run_returned(drained_within));
    // the stream is over: a later read answers at once with an error
    auto after = ask_row(*got->result)->wait(1s);
    ASSERT_TRUE(after);
    EXPECT_FALSE(is_row(after));
    EXPECT_TRUE(after->second);
    EXPECT_EQ(query.done->calls(), 1);
  }
}

// A query that waits for its header and a stream whose reader waits for a row that the server
// holds back are each answered once, with an error, by the close.
TEST_F(QuellarQueryTest, CloseAnswersAQueryWaitingForItsHeaderAndAReaderWaitingForARow)
{
  cluster::cluster_runner runner{};
  ASSERT_EQ(runner.open(cluster::origin_of(*cluster_, { 0, 1 })), std::error_code{});
  ASSERT_TRUE(http::eventually([&runner]() { return runner.configured(); }));
  quellar::agent agent{ runner.cluster().io_context(), agent_config(runner.cluster()) };
  auto streaming = run_on(agent, statement(directed({ { "rows", 10 }, { "delayRowsMs", 30000 } }), query_deadline));
  auto streamed = streaming.wait();
  ASSERT_TRUE(streamed && streamed->result) << (streamed ? streamed->err.message_with_ctx() : "no answer");
  ASSERT_TRUE(is_row(ask_row(*streamed->result)->wait(10s)));
  auto waiting_row = ask_row(*streamed->result);
  auto waiting_header = run_on(agent, statement(directed({ { "delayHeadersMs", 30000 } }), query_deadline));
  ASSERT_TRUE(waiting_header.started);
  ASSERT_TRUE(http::eventually([&]() { return attempts_of(waiting_header.id()) == 1; }));
  EXPECT_FALSE(waiting_row->wait(0s));

  ASSERT_TRUE(runner.close_and_wait());
  auto header_answer = waiting_header.wait(2s);
  ASSERT_TRUE(header_answer);
  EXPECT_FALSE(header_answer->result);
  EXPECT_EQ(header_answer->err.ec, quellar::client_errc::canceled) << header_answer->err.message_with_ctx();
  EXPECT_EQ(header_answer->err.message, "The query operation was canceled: its connection was shut down.");
  auto row = waiting_row->wait(2s);
  ASSERT_TRUE(row);
  EXPECT_FALSE(is_row(row));
  EXPECT_EQ(row->second.ec, quellar::client_errc::canceled) << row->second.message_with_ctx();
  EXPECT_EQ(row->second.message,
            "The query operation was canceled after 1 rows had been delivered: its connection was shut down. "
            "client_context_id=" +
              streaming.id());
  EXPECT_EQ(row->second.ctx().value("rows_delivered", std::uint64_t{ 999 }), 1U);
  EXPECT_TRUE(runner.run_returned(drained_within));
  EXPECT_EQ(waiting_header.done->calls(), 1);
  EXPECT_EQ(waiting_row->calls(), 1);
  EXPECT_EQ(streaming.done->calls(), 1);
}

// A request whose session is still trying to connect (every connect refused, so it waits between
// cycles) is answered by the close, not at its deadline. A management request has no query
// operation above it to end it: the session's stop answers it.
TEST_F(QuellarQueryTest, CloseAnswersRequestsWhoseSessionsStillConnect)
{
  cluster::cluster_runner runner{};
  ASSERT_EQ(runner.open(cluster::origin_of(*cluster_, { 0, 1 })), std::error_code{});
  ASSERT_TRUE(http::eventually([&runner]() { return runner.configured(); }));
  http::control(*cluster_, "refuseConnections", { { "node", 0 }, { "service", "analytics" } });
  http::control(*cluster_, "refuseConnections", { { "node", 1 }, { "service", "analytics" } });
  quellar::agent agent{ runner.cluster().io_context(), agent_config(runner.cluster()) };
  auto query = run_on(agent, statement("SELECT 1", query_deadline));
  ASSERT_TRUE(query.started);
  auto listed = std::make_shared<http::once_probe<quellar::error>>();
  quellar::list_databases_options options{};
  options.timeout = query_deadline;
  auto management = agent.list_databases(
    options, [listed](std::vector<quellar::database_entry> /* entries */, quellar::error err) { listed->set(err); });
  ASSERT_TRUE(management);
  // a connect cycle has failed and the sessions wait before the next
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(runner.close_and_wait());
  auto got = query.wait(2s);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->result);
  EXPECT_TRUE(got->err);
  auto management_answer = listed->wait(2s);
  ASSERT_TRUE(management_answer);
  EXPECT_TRUE(*management_answer);
  EXPECT_TRUE(runner.run_returned(drained_within));
  EXPECT_EQ(query.done->calls(), 1);
  EXPECT_EQ(listed->calls(), 1);
}

// Queries started on a closed cluster are refused at once, inside the call, with
// cluster_closed, and leave nothing on the I/O context: once the close task has run, the context
// runs out of work for good, and whatever a query armed or posted there (its deadline, its close
// hook, its timers' cleanup) would stay, with the operation, until the context goes. Queries
// started between the close and its task are ended by the task's run through, as every query is.
TEST_F(QuellarQueryTest, QueriesOnAClosedClusterLeaveNothingOnItsContext)
{
  for (const bool task_ran : { true, false }) {
    SCOPED_TRACE(task_ran ? "started after the close task" : "started before the close task");
    cluster::cluster_runner runner{};
    ASSERT_EQ(runner.open(cluster::origin_of(*cluster_, { 0, 1 })), std::error_code{});
    ASSERT_TRUE(http::eventually([&runner]() { return runner.configured(); }));
    auto& io = runner.cluster().io_context();
    quellar::agent agent{ io, agent_config(runner.cluster()) };
    // the I/O thread is held, so that the close task waits until it is let go
    std::promise<void> release{};
    asio::post(io, [held = release.get_future().share()]() { held.wait(); });
    auto closed = std::make_shared<http::once_probe<bool>>();
    runner.cluster().close([closed]() { closed->set(true); });
    const auto let_the_close_run = [&]() {
      release.set_value();
      ASSERT_TRUE(closed->wait(15s));
      // a deadline left armed would hold the context until it passed
      ASSERT_TRUE(runner.run_returned(drained_within));
    };
    if (task_ran) {
      ASSERT_NO_FATAL_FAILURE(let_the_close_run());
    }
    std::vector<started_query> queries;
    for (int i = 0; i < 100; ++i) {
      queries.push_back(run_on(agent, statement("SELECT 1", query_deadline)));
    }
    if (!task_ran) {
      ASSERT_NO_FATAL_FAILURE(let_the_close_run());
    }
    for (const auto& query : queries) {
      ASSERT_FALSE(query.started);
      EXPECT_EQ(query.started.error().ec, quellar::client_errc::cluster_closed);
      // answered inside the call
      auto got = query.wait(0s);
      ASSERT_TRUE(got);
      EXPECT_FALSE(got->result);
      EXPECT_EQ(got->err.ec, quellar::client_errc::cluster_closed);
      EXPECT_EQ(query.done->calls(), 1);
    }
    // what is still queued on the context, which no thread runs any more, runs here: nothing
    io.restart();
    EXPECT_EQ(io.poll(), 0U);
  }
}
} // namespace
