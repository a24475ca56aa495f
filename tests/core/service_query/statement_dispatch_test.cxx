// The query and analytics requests in the session manager's dispatch: the node a query asks for,
// deferral until the first configuration, app telemetry, and rows streamed to a callback.

#include "service_fixture.hxx"

#include "../app_telemetry/prometheus_text.hxx"

#include "core/cluster.hxx"
#include "core/cluster_execute.hxx"
#include "core/error_codes.hxx"
#include "core/metrics/app_telemetry_meter.hxx"
#include "core/operations/search_request.hxx"
#include "core/operations/view_query_request.hxx"
#include "core/tracing/request_tracer.hxx"
#include "core/tracing/tracer_wrapper.hxx"
#include "core/utils/json_streaming_lexer.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test::service;
using core::topology::cluster_capability;

// Spans as the commands leave them: their socket tags and how often each was ended.
class span_log : public tarnwick::tracing::request_tracer
{
public:
  // The test may read a span on another thread than the one writing it, so every access to its
  // fields takes the mutex.
  class span : public tarnwick::tracing::request_span
  {
  public:
    using request_span::request_span;

    void add_tag(const std::string& name, const std::string& /* value */) override
    {
      // Names are kept in order and with duplicates, so a tag set once per send shows up once per
      // send.
      std::scoped_lock lock(mutex_);
      tags_.push_back(name);
    }

    // Forwards without locking, because the string overload takes the same non-recursive mutex.
    void add_tag(const std::string& name, std::uint64_t value) override { add_tag(name, std::to_string(value)); }

    void end() override
    {
      std::scoped_lock lock(mutex_);
      ++ends_;
      // Freezes the tags as they stand now. With tags a and b, an end and then a tag c, ended()
      // gives a and b with a count of 1. A second end would replace the copy and raise the count
      // to 2.
      tags_at_end_ = tags_;
    }

    // the names of the tags it had when it was ended, and how often that was
    std::pair<std::vector<std::string>, int> ended() const
    {
      // One lock covers both copies, so the names and the count belong to the same moment.
      std::scoped_lock lock(mutex_);
      return { tags_at_end_, ends_ };
    }

  private:
    mutable std::mutex mutex_{};
    std::vector<std::string> tags_{};
    std::vector<std::string> tags_at_end_{};
    int ends_{ 0 };
  };

  // The log keeps the same object it returns, so a test sees the tags and ends that the command
  // adds later. The spans stay in the order in which they were started.
  std::shared_ptr<tarnwick::tracing::request_span> start_span(
    std::string name,
    std::shared_ptr<tarnwick::tracing::request_span> parent) override
  {
    auto started = std::make_shared<span>(std::move(name), std::move(parent));
    std::scoped_lock lock(mutex_);
    spans_.push_back(started);
    return started;
  }

  std::vector<std::shared_ptr<span>> spans() const
  {
    // The list is copied under the lock, but its elements are still the live spans.
    std::scoped_lock lock(mutex_);
    return spans_;
  }

private:
  mutable std::mutex mutex_{};
  std::vector<std::shared_ptr<span>> spans_{};
};

class StatementDispatchTest : public service_test<2>
{
protected:
  StatementDispatchTest()
    : service_test("client-statement-dispatch")
  {
  }

  void SetUp() override
  {
    service_test::SetUp();
    // Marks where this test begins in the cluster's connection records, so that
    // query_connections_to leaves out what earlier tests opened.
    baseline_ = last_connection_id(*cluster_);
  }

  void TearDown() override
  {
    service_test::TearDown();
    // Sent after every test, even one that an assertion ended early, so a refusal switched on for
    // node 1 can't carry over into the next test. It goes through cluster_, which therefore has to
    // stay usable after the base TearDown.
    control(*cluster_, "refuseConnections", { { "node", 1 }, { "service", "query" }, { "refuse", false } });
  }

  // The same host:port text is used to ask for a node and to compare with served_by_node, so a
  // change of form here affects both.
  std::string query_endpoint(std::size_t node) const
  {
    return "127.0.0.1:" + std::to_string(cluster_->port(node, "qryx"));
  }

  // Counts connections rather than requests: several queries over one reused connection count
  // once, and a connection that carried no query still counts.
  std::size_t query_connections_to(std::size_t node) const
  {
    std::size_t n = 0;
    for (const auto& record : connections(*cluster_, "query", baseline_)) {
      n += record.at("node").get<std::size_t>() == node ? 1 : 0;
    }
    return n;
  }
};

TEST_F(StatementDispatchTest, TheClusterRunsStatementsUntilItIsClosed)
{
  core::cluster db(io_.ctx());
  ASSERT_TRUE(open_held(db));
  auto manager = db.http_session_manager().second;
  ASSERT_TRUE(manager);
  // The configuration is handed straight to the session manager, with node 0 as the single node
  // the statements can go to.
  manager->apply_cluster_config(statement_config({ 0 }), options_);
  once_probe<core::operations::query_response> open_query;
  once_probe<core::operations::analytics_response> open_analytics;
  db.execute(query("SELECT 13"),
             [&open_query](core::operations::query_response response) { open_query.set(std::move(response)); });
  db.execute(analytics("SELECT 14"), [&open_analytics](core::operations::analytics_response response) {
    open_analytics.set(std::move(response));
  });
  // Both answers are awaited before the cluster is closed, so neither statement is still under way
  // when that happens. The callbacks refer to the local probes, which is a second reason to wait
  // here.
  auto got_query = open_query.wait();
  auto got_analytics = open_analytics.wait();
  ASSERT_TRUE(got_query && got_analytics);
  EXPECT_EQ(got_query->rows, std::vector<std::string>{ R"({"$1":13})" });
  EXPECT_EQ(got_analytics->rows, std::vector<std::string>{ R"({"$1":14})" });

  close_cluster(db);
  // A plain optional offers no way to wait, so the assertion below holds only when the callback
  // ran inside execute.
  std::optional<core::operations::query_response> closed_query;
  std::optional<core::operations::analytics_response> closed_analytics;
  db.execute(query("SELECT 15"),
             [&closed_query](core::operations::query_response response) { closed_query.emplace(std::move(response)); });
  db.execute(analytics("SELECT 16"), [&closed_analytics](core::operations::analytics_response response) {
    closed_analytics.emplace(std::move(response));
  });
  // answered before execute returned, through the request's own response
  ASSERT_TRUE(closed_query && closed_analytics);
  EXPECT_EQ(closed_query->ctx.ec, errc::make_error_code(errc::network::cluster_closed));
  EXPECT_EQ(closed_query->ctx.statement, "SELECT 15");
  EXPECT_EQ(closed_analytics->ctx.ec, errc::make_error_code(errc::network::cluster_closed));
  EXPECT_EQ(closed_analytics->ctx.statement, "SELECT 16");
  // The single body per service belongs to the statement run before the close, 13 for query and 14
  // for analytics. Statements 15 and 16 reached no node.
  EXPECT_EQ(received("query").size(), 1U);
  EXPECT_EQ(received("analytics").size(), 1U);
}

TEST_F(StatementDispatchTest, AQueryGoesToTheNodeItAsksFor)
{
  configure(statement_config({ 0, 1 }));
  // With two nodes to choose from, a single answer from node 1 could be a coincidence, so the
  // request is repeated.
  for (int i = 0; i < 3; ++i) {
    auto request = query("SELECT 1");
    request.send_to_node = query_endpoint(1);
    auto response = run(request);
    ASSERT_FALSE(response.ctx.ec) << response.ctx.ec.message();
    EXPECT_EQ(response.served_by_node, query_endpoint(1));
  }
  // Stricter than served_by_node: a connection opened to node 0 and then given up would show here
  // as well.
  EXPECT_EQ(query_connections_to(0), 0U);
}

TEST_F(StatementDispatchTest, AQueryWhoseNodeRefusesReconnectsOnlyToThatNode)
{
  configure(statement_config({ 0, 1 }));
  // Far below the 30 seconds passed to run, so the dispatch timeout is what ends the request.
  manager_->set_dispatch_timeout(std::chrono::milliseconds(1500));
  control(*cluster_, "refuseConnections", { { "node", 1 }, { "service", "query" }, { "refuse", true } });
  auto request = query("SELECT 1");
  request.send_to_node = query_endpoint(1);
  auto response = run(request, std::chrono::seconds(30));
  // The timeout is unambiguous because the statement was never sent, which the empty list of
  // received queries confirms.
  EXPECT_EQ(response.ctx.ec, errc::make_error_code(errc::common::unambiguous_timeout));
  // The refusal must not push the query over to node 0, although that node is in the map and
  // offers the service.
  EXPECT_EQ(query_connections_to(0), 0U);
  EXPECT_TRUE(received("query").empty());
}

TEST_F(StatementDispatchTest, AQueryForANodeOutsideTheMapFindsNoService)
{
  configure(statement_config({ 0, 1 }));
  auto request = query("SELECT 1");
  // a loopback port nothing listens on, and no node of the map
  request.send_to_node = "127.0.0.1:" + std::to_string(fixture_port(*cluster_, "refusedPort"));
  auto response = run(request);
  EXPECT_EQ(response.ctx.ec, errc::make_error_code(errc::common::service_not_available));
  // The unknown address is answered with an error, and neither node of the map is tried in its
  // place.
  EXPECT_EQ(query_connections_to(0) + query_connections_to(1), 0U);
}

TEST_F(StatementDispatchTest, RequestsWaitForTheFirstConfiguration)
{
  // Both requests are started before configure, and start returns a probe without waiting for the
  // answer. Swapping the order would test ordinary dispatch instead of deferral.
  auto waiting_query = start(query("SELECT 2"));
  auto waiting_analytics = start(analytics("SELECT 3"));
  EXPECT_EQ(waiting_query->calls(), 0);
  configure(statement_config({ 0 }));
  auto got_query = waiting_query->wait();
  auto got_analytics = waiting_analytics->wait();
  ASSERT_TRUE(got_query && got_analytics);
  ASSERT_FALSE(got_query->ctx.ec) << got_query->ctx.ec.message();
  EXPECT_EQ(got_query->rows, std::vector<std::string>{ R"({"$1":2})" });
  ASSERT_FALSE(got_analytics->ctx.ec) << got_analytics->ctx.ec.message();
  EXPECT_EQ(got_analytics->rows, std::vector<std::string>{ R"({"$1":3})" });
}

TEST_F(StatementDispatchTest, AWaitingRequestEndsAtTheDispatchTimeout)
{
  manager_->set_dispatch_timeout(std::chrono::milliseconds(300));
  auto waiting_query = start(query("SELECT 2"));
  auto waiting_analytics = start(analytics("SELECT 3"));
  auto got_query = waiting_query->wait();
  auto got_analytics = waiting_analytics->wait();
  ASSERT_TRUE(got_query && got_analytics);
  EXPECT_EQ(got_query->ctx.ec, errc::make_error_code(errc::common::unambiguous_timeout));
  EXPECT_EQ(got_analytics->ctx.ec, errc::make_error_code(errc::common::unambiguous_timeout));
  // the configuration that arrives later sends nothing for them
  configure(statement_config({ 0 }));
  // Still one call: a timed-out request that had stayed in the queue would be released by the
  // configuration and answered a second time.
  EXPECT_EQ(waiting_query->calls(), 1);
  EXPECT_TRUE(received("query").empty());
  EXPECT_TRUE(received("analytics").empty());
}

TEST_F(StatementDispatchTest, ReplicaReadsWaitForAConfigurationThatAllowsThem)
{
  // An empty expected code stands for success, and the checks below also use it to decide whether
  // a body should have arrived.
  struct gate_case
  {
    std::string name;
    std::set<cluster_capability> capabilities;
    std::error_code expected;
  };
  const std::vector<gate_case> cases{
    { "without the capability",
      { cluster_capability::enhanced_prepared_statements },
      errc::make_error_code(errc::common::feature_not_available) },
    { "with it", { cluster_capability::read_from_replica }, {} },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control(*cluster_, "reset");
    manager_->close_all_sessions();
    // A manager gets its first configuration once, so each case needs a new one to be in the
    // waiting state again. The sessions of the old manager are closed before it is replaced.
    manager_ = std::make_shared<core::io::http_session_manager>("client-replica", io_.ctx(), *tls_);
    manager_->set_dispatch_timeout(std::chrono::seconds(10));
    auto request = query("SELECT 4");
    request.use_replica = true;
    // asked before the first configuration: the gate is the configuration's, not an empty one's
    auto waiting = start(request);
    configure(statement_config({ 0 }, c.capabilities));
    auto got = waiting->wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->ctx.ec, c.expected) << got->ctx.ec.message();
    const auto bodies = received("query");
    // A refused query must fail without being sent, so it leaves no body, while the accepted one
    // leaves exactly one.
    ASSERT_EQ(bodies.size(), c.expected ? 0U : 1U);
    if (!c.expected) {
      EXPECT_EQ(bodies[0].at("use_replica"), "on");
    }
  }
}

TEST_F(StatementDispatchTest, AResentQueryKeepsOneSpanOverBothSends)
{
  auto tracer = std::make_shared<span_log>();
  // The tracer is set before the query runs, since the span is started along with the command.
  manager_->set_tracer(core::tracing::tracer_wrapper::create(tracer));
  configure(statement_config({ 0 }, { cluster_capability::enhanced_prepared_statements }));
  // One stale answer makes the prepared query go out a second time, and that second send succeeds.
  answer_stale(1);
  auto request = query("SELECT 1");
  // Takes the query through the prepared path, where a stale answer leads to a resend.
  request.adhoc = false;
  ASSERT_FALSE(run(request).ctx.ec);
  const auto spans = tracer->spans();
  // A span per send would give two entries here.
  ASSERT_EQ(spans.size(), 1U);
  EXPECT_EQ(spans[0]->name(), "tw.query");
  const auto [tags, ends] = spans[0]->ended();
  // Ending the span at the stale answer and again at the final one would give 2.
  EXPECT_EQ(ends, 1);
  // ended after the second response, whose socket it names too
  EXPECT_EQ(std::count(tags.begin(), tags.end(), "tw.remote_socket"), 2);
}

// Each of the four service requests hands its parent span to the tracer when its command starts.
TEST_F(StatementDispatchTest, EachServiceRequestStartsItsSpanUnderTheCallersSpan)
{
  using parent_type = std::shared_ptr<tarnwick::tracing::request_span>;
  // The four requests have different types, so each is wrapped in a function that takes just the
  // parent span, and one loop can run them all.
  struct service_case
  {
    std::string span_name;
    std::function<void(parent_type)> run_under;
  };
  // runs a copy of the request under the given parent span
  const auto under = [this](auto request) {
    return [this, request](parent_type parent) {
      // The captured request is const inside this lambda, so the parent is set on a copy.
      auto sent = request;
      sent.parent_span = std::move(parent);
      // The response is dropped on purpose: the index and the bucket below don't exist, and a
      // failed request has a span too. Since run waits for the answer, the span is in the log when
      // it returns.
      run(std::move(sent));
    };
  };
  core::operations::search_request search{};
  search.index_name = "no-such-index";
  search.query = core::json_string{ R"({"match_all":{}})" };
  core::operations::document_view_request view{};
  view.bucket_name = "no-such-bucket";
  view.document_name = "ddoc";
  view.view_name = "view";
  const std::vector<service_case> cases{
    { "tw.query", under(query("SELECT 1")) },
    { "tw.analytics", under(analytics("SELECT 1")) },
    { "tw.search", under(search) },
    { "tw.views", under(view) },
  };
  auto config = statement_config({ 0 });
  // The view request needs a node with a views port, so node 0 gets one for plain and one for TLS
  // connections before the configuration is applied.
  config.nodes[0].services_plain.views = cluster_->port(0, "tapi");
  config.nodes[0].services_tls.views = cluster_->port(0, "tapiSSL");
  configure(config);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.span_name);
    // A new log per case keeps the expected number of spans at one.
    auto tracer = std::make_shared<span_log>();
    manager_->set_tracer(core::tracing::tracer_wrapper::create(tracer));
    // Built directly and not through start_span, so the parent itself isn't in the log and doesn't
    // add to the count.
    auto parent = std::make_shared<span_log::span>("caller", nullptr);
    c.run_under(parent);
    const auto spans = tracer->spans();
    ASSERT_EQ(spans.size(), 1U);
    EXPECT_EQ(spans[0]->name(), c.span_name);
    // Compares pointers, so the parent has to be the caller's own object and not an equal copy.
    EXPECT_EQ(spans[0]->parent(), parent);
  }
}

TEST_F(StatementDispatchTest, AResentQueryCountsTwice)
{
  const auto config = statement_config({ 0 }, { cluster_capability::enhanced_prepared_statements });
  auto meter = std::make_shared<core::app_telemetry_meter>();
  // The meter gets the same configuration as the manager, so the node_uuid it reports under is the
  // one looked up below.
  meter->update_config(config);
  manager_->set_app_telemetry_meter(meter);
  configure(config);
  answer_stale(1);
  auto request = query("SELECT 1");
  request.adhoc = false;
  ASSERT_FALSE(run(request).ctx.ec);
  ASSERT_FALSE(run(analytics("SELECT 1")).ctx.ec);
  // The report is appended to what the buffer already holds. The leading zero byte makes that
  // visible, and the parser is given the text from the second byte on, one byte shorter than the
  // buffer.
  std::vector<std::byte> out{ std::byte{ 0 } };
  meter->generate_report(out);
  const auto samples =
    test::app_telemetry::parse_exposition({ reinterpret_cast<const char*>(out.data()) + 1, out.size() - 1 });
  const std::map<std::string, std::string> node{ { "node_uuid", config.nodes.at(0).node_uuid } };
  const auto* query_total = test::app_telemetry::find_sample(samples, "sdk_query_r_total", node);
  const auto* analytics_total = test::app_telemetry::find_sample(samples, "sdk_analytics_r_total", node);
  ASSERT_NE(query_total, nullptr);
  ASSERT_NE(analytics_total, nullptr);
  // One query sent twice counts 2, while the analytics request sent once counts 1, so the totals
  // follow sends and are kept apart by service.
  EXPECT_EQ(query_total->value, 2U);
  EXPECT_EQ(analytics_total->value, 1U);
}

TEST_F(StatementDispatchTest, StreamedRowsAreNeverCollected)
{
  configure(statement_config({ 0 }));
  constexpr std::uint64_t rows = 100'000;
  const auto statement = "SELECT * FROM numbers LIMIT " + std::to_string(rows);
  {
    SCOPED_TRACE("query");
    // Atomic because the callback may run on another thread than the one that checks the results.
    std::atomic<std::uint64_t> seen{ 0 };
    std::atomic<bool> in_order{ true };
    auto request = query(statement);
    request.row_callback = [&seen, &in_order](std::string row) {
      const auto n = seen.fetch_add(1);
      // fetch_add gives the count before this row, so the first row must begin with {"n":0, and
      // the sixth with {"n":5, to be in order. The comma matters: without it, a row numbered 10
      // would pass for row 1.
      if (row.rfind(R"({"n":)" + std::to_string(n) + ",", 0) != 0) {
        in_order = false;
      }
      return core::utils::json::stream_control::keep_going;
    };
    auto response = run(request, std::chrono::seconds(60));
    ASSERT_FALSE(response.ctx.ec) << response.ctx.ec.message();
    EXPECT_EQ(seen.load(), rows);
    EXPECT_TRUE(in_order.load());
    EXPECT_TRUE(response.rows.empty());
    // what reached the response is the reply without its rows: it does not grow with them
    EXPECT_LT(response.ctx.http_body.size(), 1024U) << response.ctx.http_body.substr(0, 200);
    // The metrics have to survive although the rows are taken out of the reply. They are optional
    // for a query, so their presence is checked before they are read.
    ASSERT_TRUE(response.meta.metrics);
    EXPECT_EQ(response.meta.metrics->result_count, rows);
  }
  {
    SCOPED_TRACE("analytics");
    std::atomic<std::uint64_t> seen{ 0 };
    auto request = analytics(statement);
    // Order was checked for the query, so here the rows are just counted.
    request.row_callback = [&seen](std::string) {
      seen.fetch_add(1);
      return core::utils::json::stream_control::keep_going;
    };
    auto response = run(request, std::chrono::seconds(60));
    ASSERT_FALSE(response.ctx.ec) << response.ctx.ec.message();
    EXPECT_EQ(seen.load(), rows);
    EXPECT_TRUE(response.rows.empty());
    EXPECT_LT(response.ctx.http_body.size(), 1024U);
    // Unlike the query's, these metrics are a plain member and need no check for presence.
    EXPECT_EQ(response.meta.metrics.result_count, rows);
  }
}
} // namespace
