// The analytics management requests through the session manager against the test cluster's
// analytics service: a dataverse's whole life with its datasets, indexes and pending mutations,
// what a node takes on the wire, a refusal that sends nothing, the deadline of a silent node, a
// map without an analytics node, the road through cluster::execute and the analytics counters.

#include "../app_telemetry/prometheus_text.hxx"
#include "../http_session/http_fixture.hxx"

#include "core/cluster.hxx"
#include "core/cluster_execute.hxx"
#include "core/error_codes.hxx"
#include "core/io/http_command_dispatch.hxx"
#include "core/metrics/app_telemetry_meter.hxx"
#include "core/operations/management/analytics_dataset_create.hxx"
#include "core/operations/management/analytics_dataset_drop.hxx"
#include "core/operations/management/analytics_dataset_get_all.hxx"
#include "core/operations/management/analytics_dataverse_create.hxx"
#include "core/operations/management/analytics_dataverse_drop.hxx"
#include "core/operations/management/analytics_get_pending_mutations.hxx"
#include "core/operations/management/analytics_index_create.hxx"
#include "core/operations/management/analytics_index_drop.hxx"
#include "core/operations/management/analytics_index_get_all.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test::http;
using namespace tarnwick::core::operations::management;
using namespace std::chrono_literals;

// Every test first gets a map through configure, apart from the deferred one, which applies it to
// its own cluster's manager. Requests are then built by the free helpers below, run, and checked
// twice: by the decoded response, and by what analytics_requests says reached the node. The second
// check is how a local refusal is told from one the service made.
class AnalyticsRoadTest : public http_cluster_test<2>
{
protected:
  AnalyticsRoadTest()
    : http_cluster_test("client-analytics-mgmt")
  {
  }

  // The base set-up has to come first, since manager_ is used right after it. The 10s dispatch
  // timeout stays far above the 300ms deadlines used below, so those tests end by the request's
  // own timeout.
  void SetUp() override
  {
    http_cluster_test::SetUp();
    options_.connect_timeout = 500ms;
    manager_->set_dispatch_timeout(10s);
  }

  // Blocks until the probe has an answer. A missing one is recorded with ADD_FAILURE rather than
  // an ASSERT macro, because a fatal assertion cannot be used in a function that returns a value.
  // The caller then goes on with an empty response, but the test has already failed.
  template<typename Request>
  typename Request::response_type run(Request request)
  {
    auto answer = execute(std::move(request))->wait();
    if (!answer) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    return std::move(*answer);
  }

  // Filtering by service keeps other traffic out of the exact counts the tests compare.
  std::vector<test::http_request_record> analytics_requests()
  {
    test::http_request_filter filter{};
    filter.service = "analytics";
    return cluster_->http_requests(filter);
  }
};

// The name is passed on unchanged, so tests can also hand over names the encoder splits, such as
// "a/b", or refuses, such as "x`y".
analytics_dataverse_create_request
dataverse_create(const std::string& name, bool ignore)
{
  analytics_dataverse_create_request r{};
  r.dataverse_name = name;
  r.ignore_if_exists = ignore;
  return r;
}

analytics_dataverse_drop_request
dataverse_drop(const std::string& name, bool ignore)
{
  analytics_dataverse_drop_request r{};
  r.dataverse_name = name;
  r.ignore_if_does_not_exist = ignore;
  return r;
}

// The dataverse name is fixed here and in the dataset drop and index helpers, so a test must
// create "tw/sales" before the service accepts any of them.
analytics_dataset_create_request
dataset_create(bool ignore)
{
  analytics_dataset_create_request r{};
  r.dataverse_name = "tw/sales";
  r.dataset_name = "orders";
  r.bucket_name = "default";
  r.condition = R"(`kind` = "order")";
  r.ignore_if_exists = ignore;
  return r;
}

analytics_dataset_drop_request
dataset_drop(bool ignore)
{
  analytics_dataset_drop_request r{};
  r.dataverse_name = "tw/sales";
  r.dataset_name = "orders";
  r.ignore_if_does_not_exist = ignore;
  return r;
}

// Tests that need a bad request change a single member of this valid one, so a refusal can only
// come from that member.
analytics_index_create_request
index_create(bool ignore)
{
  analytics_index_create_request r{};
  r.dataverse_name = "tw/sales";
  r.dataset_name = "orders";
  r.index_name = "by_city";
  r.fields = { { "address.city", "string" }, { "total", "double" } };
  r.ignore_if_exists = ignore;
  return r;
}

analytics_index_drop_request
index_drop(bool ignore)
{
  analytics_index_drop_request r{};
  r.dataverse_name = "tw/sales";
  r.dataset_name = "orders";
  r.index_name = "by_city";
  r.ignore_if_does_not_exist = ignore;
  return r;
}

// The C++ types against the service's model, with no scripted answers: every refusal is the
// service's own, decoded by the request's rules.
TEST_F(AnalyticsRoadTest, ADataversesWholeLifeAgainstTheService)
{
  configure(make_config(*cluster_, { 0 }));
  const auto ok = std::error_code{};
  // A generic lambda, because the expected codes come from different enums, errc::analytics and
  // errc::common.
  const auto code = [](auto e) { return errc::make_error_code(e); };

  EXPECT_EQ(run(dataverse_create("tw/sales", false)).ctx.ec, ok);
  // Kept in a variable because this refusal is checked in depth: the mapped error code, the
  // service's own error entry and the HTTP status must all survive decoding. The later refusals
  // check only the mapped code.
  auto again = run(dataverse_create("tw/sales", false));
  EXPECT_EQ(again.ctx.ec, code(errc::analytics::dataverse_exists)) << again.ctx.ec.message();
  EXPECT_EQ(again.status, "fatal");
  // Fatal on a wrong size, since errors[0] is read next.
  ASSERT_EQ(again.errors.size(), 1U);
  EXPECT_EQ(again.errors[0].code, 24039U);
  EXPECT_FALSE(again.errors[0].message.empty());
  EXPECT_EQ(again.ctx.http_status, 400U);
  // The same duplicate with the ignore flag counts as success. Datasets, indexes and all the drops
  // below repeat this pattern: done, refused, then ignored.
  EXPECT_EQ(run(dataverse_create("tw/sales", true)).ctx.ec, ok);

  auto created = run(dataset_create(false));
  EXPECT_EQ(created.ctx.ec, ok) << created.ctx.ec.message();
  EXPECT_EQ(created.status, "success");
  EXPECT_EQ(run(dataset_create(false)).ctx.ec, code(errc::analytics::dataset_exists));
  EXPECT_EQ(run(dataset_create(true)).ctx.ec, ok);

  auto datasets = run(analytics_dataset_get_all_request{});
  ASSERT_EQ(datasets.ctx.ec, ok) << datasets.ctx.ec.message();
  // Three creates were sent, yet one dataset is listed: neither the refused nor the ignored one
  // added an entry.
  ASSERT_EQ(datasets.datasets.size(), 1U);
  EXPECT_EQ(datasets.datasets[0].name, "orders");
  EXPECT_EQ(datasets.datasets[0].dataverse_name, "tw/sales");
  // The request never names a link, so "Local" is what the service reports for a dataset created
  // without one.
  EXPECT_EQ(datasets.datasets[0].link_name, "Local");
  EXPECT_EQ(datasets.datasets[0].bucket_name, "default");

  EXPECT_EQ(run(index_create(false)).ctx.ec, ok);
  EXPECT_EQ(run(index_create(false)).ctx.ec, code(errc::common::index_exists));
  EXPECT_EQ(run(index_create(true)).ctx.ec, ok);
  // The index name is one that already exists on "orders", but the answer is about the dataset: an
  // index name is only taken within its own dataset.
  auto missing_dataset = index_create(false);
  missing_dataset.dataset_name = "nothing";
  EXPECT_EQ(run(missing_dataset).ctx.ec, code(errc::analytics::dataset_not_found));

  auto indexes = run(analytics_index_get_all_request{});
  ASSERT_EQ(indexes.ctx.ec, ok) << indexes.ctx.ec.message();
  // Collecting into a map makes the comparison independent of the order in which the service lists
  // the indexes.
  std::map<std::string, bool> primary_by_name{};
  for (const auto& index : indexes.indexes) {
    EXPECT_EQ(index.dataverse_name, "tw/sales");
    EXPECT_EQ(index.dataset_name, "orders");
    primary_by_name[index.name] = index.is_primary;
  }
  // Only by_city was created by request. The second entry is the primary index, which came with
  // the dataset and bears its name.
  EXPECT_EQ(primary_by_name, (std::map<std::string, bool>{ { "by_city", false }, { "orders", true } }));

  // Three keys are set, so the dataset is expected to have 3 mutations pending, although the empty
  // values lack the field named in its condition.
  control(*cluster_,
          "setDocuments",
          { { "documents",
              { { { "key", "o1" }, { "value", "{}" } },
                { { "key", "o2" }, { "value", "{}" } },
                { { "key", "o3" }, { "value", "{}" } } } } });
  auto pending = run(analytics_get_pending_mutations_request{});
  EXPECT_EQ(pending.ctx.ec, ok) << pending.ctx.ec.message();
  // The key joins dataverse and dataset with a dot and leaves the slash in the dataverse name as
  // it is.
  EXPECT_EQ(pending.stats, (std::map<std::string, std::int64_t>{ { "tw/sales.orders", 3 } }));
  EXPECT_EQ(pending.ctx.http_status, 200U);

  // The drops run from the inside out. With the dataset still there, the second index drop can
  // only fail for the index itself, and the same holds for the dataset within its dataverse.
  EXPECT_EQ(run(index_drop(false)).ctx.ec, ok);
  EXPECT_EQ(run(index_drop(false)).ctx.ec, code(errc::common::index_not_found));
  EXPECT_EQ(run(index_drop(true)).ctx.ec, ok);
  EXPECT_EQ(run(dataset_drop(false)).ctx.ec, ok);
  EXPECT_EQ(run(dataset_drop(false)).ctx.ec, code(errc::analytics::dataset_not_found));
  EXPECT_EQ(run(dataset_drop(true)).ctx.ec, ok);
  EXPECT_EQ(run(dataverse_drop("tw/sales", false)).ctx.ec, ok);
  EXPECT_EQ(run(dataverse_drop("tw/sales", false)).ctx.ec, code(errc::analytics::dataverse_not_found));
  EXPECT_EQ(run(dataverse_drop("tw/sales", true)).ctx.ec, ok);
  // The documents are still set, but no dataset is left to have mutations pending, so the
  // statistics are empty.
  EXPECT_TRUE(run(analytics_get_pending_mutations_request{}).stats.empty());
}

// A statement is a JSON POST with its length; the statistics a bare GET; each carries its client
// context id. The context of the answer names what was sent and where.
TEST_F(AnalyticsRoadTest, WhatTheNodeTakes)
{
  configure(make_config(*cluster_, { 0 }));
  auto create = dataverse_create("a/b", false);
  create.client_context_id = "ddl-1";
  auto created = run(create);
  ASSERT_EQ(created.ctx.ec, std::error_code{}) << created.ctx.ec.message();
  EXPECT_EQ(created.ctx.client_context_id, "ddl-1");
  EXPECT_EQ(created.ctx.method, "POST");
  EXPECT_EQ(created.ctx.path, "/analytics/service");
  EXPECT_EQ(created.ctx.port, cluster_->port(0, "tzan"));
  EXPECT_TRUE(created.ctx.last_dispatched_to.has_value());

  analytics_get_pending_mutations_request pending{};
  pending.client_context_id = "stats-1";
  EXPECT_EQ(run(pending).ctx.ec, std::error_code{});

  const auto records = analytics_requests();
  // run waits for each answer, so the records are in the order of the calls: the create first, the
  // statistics second.
  ASSERT_EQ(records.size(), 2U);
  // Comparing the whole list of names checks the order of the headers too, and that no extra one
  // is sent.
  const auto names = [](const test::http_request_record& record) {
    std::vector<std::string> n{};
    for (const auto& [name, value] : record.headers) {
      n.push_back(name);
    }
    return n;
  };
  // Returns the first match, or an empty string when the header is missing, which then fails
  // against the expected value.
  const auto header = [](const test::http_request_record& record, const std::string& name) {
    for (const auto& [n, value] : record.headers) {
      if (n == name) {
        return value;
      }
    }
    return std::string{};
  };
  // The slash in "a/b" splits the name into two separately quoted parts. The space after the last
  // backtick is part of the statement and counts towards the length, which is 41 here.
  const std::string body = R"({"statement":"CREATE DATAVERSE `a`.`b` "})";
  EXPECT_EQ(records[0].method, "POST");
  EXPECT_EQ(records[0].path, "/analytics/service");
  EXPECT_EQ(names(records[0]),
            (std::vector<std::string>{
              "host", "authorization", "client-context-id", "content-length", "content-type", "user-agent" }));
  EXPECT_EQ(header(records[0], "client-context-id"), "ddl-1");
  EXPECT_EQ(header(records[0], "content-type"), "application/json");
  EXPECT_EQ(header(records[0], "content-length"), std::to_string(body.size()));
  EXPECT_EQ(records[0].body, body);
  EXPECT_EQ(records[1].method, "GET");
  EXPECT_EQ(records[1].path, "/analytics/node/agg/stats/remaining");
  // With no body there is neither a content-length nor a content-type header.
  EXPECT_EQ(names(records[1]),
            (std::vector<std::string>{ "host", "authorization", "client-context-id", "user-agent" }));
  EXPECT_EQ(header(records[1], "client-context-id"), "stats-1");
  EXPECT_TRUE(records[1].body.empty());
}

// Refused by the encoder on the node's session: nothing reaches the node, the answer has no reply.
TEST_F(AnalyticsRoadTest, ARefusedIndexSendsNothing)
{
  // A usable node is configured so that the refusals below come from the encoder and not from a
  // missing service.
  configure(make_config(*cluster_, { 0 }));
  auto refused = index_create(false);
  // The type is valid here, so the field path alone causes the refusal. The next request does the
  // reverse, with a plain path and an unknown type.
  refused.fields = { { "a(b", "string" } };
  auto answer = run(refused);
  EXPECT_EQ(answer.ctx.ec, errc::make_error_code(errc::common::invalid_argument));
  EXPECT_EQ(answer.ctx.http_status, 0U);
  EXPECT_TRUE(answer.status.empty());
  auto unknown_type = index_create(false);
  unknown_type.fields = { { "a", "varchar" } };
  EXPECT_EQ(run(unknown_type).ctx.ec, errc::make_error_code(errc::common::invalid_argument));
  EXPECT_EQ(run(dataverse_create("x`y", false)).ctx.ec, errc::make_error_code(errc::common::invalid_argument));
  // Checked once at the end, this covers all three refused requests.
  EXPECT_TRUE(analytics_requests().empty());
}

// A node that takes the request and never answers: the overall deadline, ambiguous for every
// type, the statistics GET included.
TEST_F(AnalyticsRoadTest, ASilentNodeEndsInAnAmbiguousTimeout)
{
  configure(make_config(*cluster_, { 0 }));
  // Both paths need their own rule, as the statement and the statistics go to different endpoints.
  for (const auto* path : { "/analytics/service", "/analytics/node/agg/stats/remaining" }) {
    control(*cluster_, "addHttpRule", { { "service", "analytics" }, { "path", path }, { "noReply", true } });
  }
  const auto ambiguous = errc::make_error_code(errc::common::ambiguous_timeout);
  auto create = dataverse_create("slow", false);
  create.timeout = 300ms;
  auto created = run(create);
  EXPECT_EQ(created.ctx.ec, ambiguous) << created.ctx.ec.message();
  // The context names the path even though no reply came, so it is filled from the request.
  EXPECT_EQ(created.ctx.path, "/analytics/service");
  EXPECT_TRUE(created.status.empty());
  analytics_get_pending_mutations_request pending{};
  pending.timeout = 300ms;
  auto answer = run(pending);
  EXPECT_EQ(answer.ctx.ec, ambiguous) << answer.ctx.ec.message();
  EXPECT_TRUE(answer.stats.empty());
  // Both requests did reach the node, which is why the timeout is ambiguous: the client cannot
  // know whether they took effect.
  EXPECT_EQ(analytics_requests().size(), 2U);
}

// A map whose node offers no analytics service: answered at once, no command, nothing sent.
TEST_F(AnalyticsRoadTest, NoAnalyticsNodeIsAnsweredAtOnce)
{
  // Giving node 0 ports of 0 keeps the node in the map but leaves it without an analytics service.
  configure(make_config(*cluster_, { 0 }, { { 0, node_ports{ 0, 0 } } }));
  auto probe = execute(analytics_index_get_all_request{});
  // Read before any wait, so the count of 1 shows that the handler had already run when execute
  // returned.
  EXPECT_EQ(probe->calls(), 1);
  auto answer = probe->wait();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->ctx.ec, errc::make_error_code(errc::common::service_not_available));
  EXPECT_TRUE(answer->indexes.empty());
  EXPECT_TRUE(analytics_requests().empty());
}

// Through cluster::execute: a request issued before the first map waits for it and is then
// answered by the service; once the cluster is closed, one is answered before execute returns.
TEST_F(AnalyticsRoadTest, DeferredUntilTheFirstMapThenClosed)
{
  // This cluster has its own session manager, so the fixture's configure would not reach it. The
  // map is applied by hand to the manager fetched below.
  core::cluster db(io_.ctx());
  ASSERT_TRUE(open_held(db));
  auto manager = db.http_session_manager().second;
  ASSERT_TRUE(manager);
  auto create = dataverse_create("deferred", false);
  create.client_context_id = "deferred-create";
  once_probe<analytics_dataverse_create_response> waiting;
  db.execute(create, [&waiting](analytics_dataverse_create_response response) { waiting.set(std::move(response)); });
  // A full second without an answer shows that the request is held rather than refused. The next
  // check shows that it has not been sent either.
  EXPECT_FALSE(waiting.wait(1s));
  EXPECT_TRUE(analytics_requests().empty());
  manager->apply_cluster_config(make_config(*cluster_, { 0 }), options_);
  auto got = waiting.wait();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ctx.ec, std::error_code{}) << got->ctx.ec.message();
  EXPECT_EQ(got->status, "success");
  EXPECT_EQ(got->ctx.client_context_id, "deferred-create");
  EXPECT_EQ(waiting.calls(), 1);
  // Sending the same create again proves that the deferred one really ran: the service now reports
  // the dataverse as existing.
  once_probe<analytics_dataverse_create_response> again;
  db.execute(create, [&again](analytics_dataverse_create_response response) { again.set(std::move(response)); });
  ASSERT_TRUE(again.wait());
  EXPECT_EQ(again.wait()->ctx.ec, errc::make_error_code(errc::analytics::dataverse_exists));

  close_cluster(db);
  // Counted after the close, so that only a request sent by the last execute could change the
  // number.
  const auto sent = analytics_requests().size();
  std::optional<analytics_get_pending_mutations_response> closed;
  db.execute(analytics_get_pending_mutations_request{},
             [&closed](analytics_get_pending_mutations_response response) { closed.emplace(std::move(response)); });
  // Nothing waits here. The value can only be present if the handler ran inside execute.
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->ctx.ec, errc::make_error_code(errc::network::cluster_closed));
  EXPECT_TRUE(closed->status.empty());
  EXPECT_EQ(analytics_requests().size(), sent);
}

// Every analytics management request adds to the analytics total (never to the management one),
// a timeout and a cancel to their own counters; latency whenever a session reported back.
TEST_F(AnalyticsRoadTest, CountedAsAnalyticsRequests)
{
  // Installed before the map and before the first request, so that all four requests are counted.
  auto meter = std::make_shared<core::app_telemetry_meter>();
  manager_->set_app_telemetry_meter(meter);
  configure(make_config(*cluster_, { 0 }));
  EXPECT_EQ(run(dataverse_create("counted", false)).ctx.ec, std::error_code{});
  EXPECT_EQ(run(dataverse_create("a`b", false)).ctx.ec, errc::make_error_code(errc::common::invalid_argument));
  // The rule covers the statistics path only, so the create above is answered while both GETs
  // below stay silent.
  control(*cluster_,
          "addHttpRule",
          { { "service", "analytics" }, { "path", "/analytics/node/agg/stats/remaining" }, { "noReply", true } });
  analytics_get_pending_mutations_request slow{};
  slow.timeout = 300ms;
  EXPECT_EQ(run(slow).ctx.ec, errc::make_error_code(errc::common::ambiguous_timeout));
  // The 20s deadline is long enough that the cancel, not the timeout, ends this request.
  slow.timeout = 20s;
  auto pending = execute(slow);
  // The sessions may be closed only once the request holds one. Closing earlier would not test the
  // cancel of a request in flight.
  ASSERT_TRUE(eventually([&]() { return manager_->busy_count(core::service_type::analytics) == 1; }));
  manager_->close_all_sessions();
  ASSERT_TRUE(pending->wait());
  EXPECT_EQ(pending->wait()->ctx.ec, errc::make_error_code(errc::common::request_canceled));

  std::vector<std::byte> out{};
  meter->generate_report(out);
  std::map<std::string, std::uint64_t> counted;
  for (const auto& sample :
       test::app_telemetry::parse_exposition(std::string{ reinterpret_cast<const char*>(out.data()), out.size() })) {
    // Skips the histogram buckets, which carry an "le" label, and the sums, since both depend on
    // measured times. A name ending in "_sum" has its last match exactly four characters before
    // the end. Samples that differ only in labels are added up.
    if (sample.labels.count("le") == 0 && sample.name.rfind("_sum") != sample.name.size() - 4) {
      counted[sample.name] += sample.value;
    }
  }
  // The total of 4 is the create, the refused name, the timeout and the cancel. The refused name
  // never got a reply from a session, so only 3 durations are counted. As the whole map is
  // compared, any management counter in the report would fail the test.
  EXPECT_EQ(counted,
            (std::map<std::string, std::uint64_t>{
              { "sdk_analytics_r_total", 4 },
              { "sdk_analytics_r_timedout", 1 },
              { "sdk_analytics_r_canceled", 1 },
              // the answered create, the stopped session of the timed-out GET and the cancelled one
              { "sdk_analytics_duration_milliseconds_count", 3 },
            }));
}
} // namespace
