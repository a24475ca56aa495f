// Where a query's connection comes from and what its failures say of it: a pooled connection the
// server has given up is not written on, and a query that fails names the node it was sent to,
// on a connection opened for it as on a pooled one.
#include "query_fixture.hxx"

#include "core/io/http_session_manager.hxx"
#include "tests/support/log_capture.hxx"

#include <asio/post.hpp>

#include <future>
#include <set>
#include <vector>

namespace {
using namespace tarnwick::test::quellar_query;
using tarnwick::test::log_capture;

std::size_t
idle_analytics_sessions(tarnwick::core::cluster& cluster)
{
  auto [ec, manager] = cluster.http_session_manager();
  return ec || !manager ? 0 : manager->idle_count(tarnwick::core::service_type::analytics);
}

// Holds the I/O thread inside one step from construction until release (or 10 s at most), so
// that what the sockets bring meanwhile waits in the kernel and in the reactor.
class held_io_thread
{
public:
  explicit held_io_thread(asio::io_context& ctx)
  {
    std::promise<void> holding;
    auto held = holding.get_future();
    asio::post(ctx, [&holding, released = released_]() {
      holding.set_value();
      released.wait_for(10s);
    });
    held.wait();
  }
  ~held_io_thread() { release(); }
  held_io_thread(const held_io_thread&) = delete;
  held_io_thread& operator=(const held_io_thread&) = delete;
  held_io_thread(held_io_thread&&) = delete;
  held_io_thread& operator=(held_io_thread&&) = delete;

  void release()
  {
    if (!released_flag_) {
      released_flag_ = true;
      release_.set_value();
    }
  }

private:
  std::promise<void> release_{};
  std::shared_future<void> released_{ release_.get_future().share() };
  bool released_flag_{ false };
};

// The server closes the pooled connection while the I/O thread is busy; the next query reaches
// the I/O thread together with that close. Its request is not written there: it goes on a new
// connection, once, and the caller gets the rows.
TEST_F(QuellarQueryTest, APooledConnectionTheServerHasClosedIsSeenBeforeTheWrite)
{
  log_capture log;
  const auto three_rows = directed({ { "rows", 3 } });
  {
    auto first = run(statement(three_rows, 20s));
    auto got = first.wait();
    ASSERT_TRUE(got && got->result) << (got ? got->err.message_with_ctx() : "no answer");
    quellar::error failure{};
    EXPECT_EQ(read_all(*got->result, failure).size(), 3U);
  }
  ASSERT_TRUE(http::eventually([&]() { return idle_analytics_sessions(runner_.cluster()) == 1; }));
  ASSERT_EQ(http::connections(*cluster_, "analytics").size(), 1U);

  started_query second{};
  {
    held_io_thread held(runner_.cluster().io_context());
    http::control(*cluster_, "killConnections", { { "service", "analytics" } });
    ASSERT_TRUE(http::eventually([]() { return http::open_connections(*cluster_, "analytics") == 0; }));
    // the close is in the client's socket; the session has not been told
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(idle_analytics_sessions(runner_.cluster()), 1U);
    second = run(statement(three_rows, 20s));
    ASSERT_TRUE(second.started);
  }
  auto got = second.wait();
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->result) << got->err.message_with_ctx();
  quellar::error failure{};
  EXPECT_EQ(read_all(*got->result, failure).size(), 3U) << failure.message_with_ctx();
  EXPECT_FALSE(failure.ec) << failure.message_with_ctx();

  EXPECT_TRUE(log.contains("the pooled connection was given up by the server before the request was written "
                           "(end of stream)"));
  EXPECT_TRUE(log.contains("HTTP request moves to another connection (1 of 3)"));
  // sent once, on a second connection; the closed one carried the first query alone
  EXPECT_EQ(requests_of(second.id()).size(), 1U);
  const auto records = http::connections(*cluster_, "analytics");
  ASSERT_EQ(records.size(), 2U) << http::describe_connections(records);
  EXPECT_EQ(records[0].at("requests").size(), 1U) << http::describe_connections(records);
}

// Queries whose header the server holds back past their deadline, each the first request of a
// connection opened for it: the timeout names the node the request went to.
TEST_F(QuellarQueryTest, ATimeoutBeforeTheHeadNamesTheNodeOnANewConnection)
{
  ASSERT_EQ(http::connections(*cluster_, "analytics").size(), 0U);
  std::vector<started_query> queries;
  for (int i = 0; i < 4; ++i) {
    queries.push_back(run(statement(directed({ { "rows", 5 }, { "delayHeadersMs", 600 } }), 150ms)));
    ASSERT_TRUE(queries.back().started);
  }
  const std::set<std::string> nodes{ analytics_address(0), analytics_address(1) };
  for (const auto& query : queries) {
    auto got = query.wait();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->result);
    EXPECT_EQ(got->err.ec, quellar::errc::timeout) << got->err.message_with_ctx();
    const auto& ctx = got->err.ctx();
    const auto to = ctx.value("last_dispatched_to", std::string{});
    EXPECT_EQ(nodes.count(to), 1U) << ctx.dump();
    EXPECT_EQ(ctx.value("last_dispatched_from", std::string{}).rfind("127.0.0.1:", 0), 0U) << ctx.dump();
    // received by that node, as the first request of its connection
    const auto received = requests_of(query.id());
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(analytics_address(received[0].first), to);
  }
  const auto records = http::connections(*cluster_, "analytics");
  EXPECT_EQ(records.size(), queries.size()) << http::describe_connections(records);
}
} // namespace
