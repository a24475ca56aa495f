// The search index requests against the test cluster's search service: an index's whole life
// with no scripted answers, the service's refusals as codes, the bytes of the requests with their
// escaped names, the vector capability before and after the first configuration through
// cluster::execute, and the search row of the command (span counters, deadlines).

#include "../app_telemetry/prometheus_text.hxx"
#include "../http_session/http_fixture.hxx"

#include "core/cluster.hxx"
#include "core/cluster_execute.hxx"
#include "core/error_codes.hxx"
#include "core/io/http_command_dispatch.hxx"
#include "core/metrics/app_telemetry_meter.hxx"
#include "core/operations/management/search_get_stats.hxx"
#include "core/operations/management/search_index_analyze_document.hxx"
#include "core/operations/management/search_index_control.hxx"
#include "core/operations/management/search_index_drop.hxx"
#include "core/operations/management/search_index_get.hxx"
#include "core/operations/management/search_index_get_all.hxx"
#include "core/operations/management/search_index_get_documents_count.hxx"
#include "core/operations/management/search_index_upsert.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test::http;
using namespace tarnwick::core::operations::management;
using namespace std::chrono_literals;
using core::topology::cluster_capability;

const std::string vector_params =
  R"({"mapping":{"types":{"hovel":{"properties":{"embedding":{"fields":[{"type":"vector","dims":3}]}}}}}})";

search_index_upsert_request
upsert_of(const std::string& name, const std::string& params = {})
{
  search_index_upsert_request request{};
  request.index.name = name;
  request.index.type = "textscan-index";
  request.index.source_type = "tarnfeed";
  request.index.source_name = "default";
  request.index.params_json = params;
  return request;
}

template<typename Request>
Request
named(const std::string& name)
{
  Request request{};
  request.index_name = name;
  return request;
}

class SearchIndexRoadTest : public http_cluster_test<1>
{
protected:
  SearchIndexRoadTest()
    : http_cluster_test("client-search-mgmt")
  {
  }

  void SetUp() override
  {
    http_cluster_test::SetUp();
    manager_->set_dispatch_timeout(10s);
  }

  core::topology::configuration search_config(std::set<cluster_capability> capabilities = {
                                                cluster_capability::vector_search,
                                                cluster_capability::scoped_search_index })
  {
    auto config = make_config(*cluster_, { 0 });
    config.cluster_capabilities = std::move(capabilities);
    return config;
  }

  std::vector<test::http_request_record> search_requests(const std::string& method = {})
  {
    test::http_request_filter filter{};
    filter.service = "search";
    if (!method.empty()) {
      filter.method = method;
    }
    return cluster_->http_requests(filter);
  }
};

TEST_F(SearchIndexRoadTest, AnIndexsWholeLifeAgainstTheService)
{
  configure(search_config());
  auto upsert = upsert_of("hovels", R"({"mapping":{"fallback_mapping":{"enabled":true},"types":{}}})");
  upsert.index.plan_params_json = R"({"indexShards":1})";
  auto created = execute(upsert)->wait();
  ASSERT_TRUE(created);
  ASSERT_FALSE(created->ctx.ec) << created->ctx.ec.message() << " " << created->error;
  EXPECT_EQ(created->status, "ok");
  EXPECT_EQ(created->name, "hovels");
  EXPECT_EQ(created->uuid.size(), 16U);

  auto again = execute(upsert)->wait();
  EXPECT_EQ(again->ctx.ec, errc::make_error_code(errc::common::index_exists)) << again->error;
  EXPECT_EQ(again->ctx.http_status, 400U);
  EXPECT_EQ(again->status, "fail");

  auto got = execute(named<search_index_get_request>("hovels"))->wait();
  ASSERT_FALSE(got->ctx.ec) << got->ctx.ec.message();
  EXPECT_EQ(got->index.name, "hovels");
  EXPECT_EQ(got->index.uuid, created->uuid);
  EXPECT_EQ(got->index.type, "textscan-index");
  EXPECT_EQ(got->index.source_name, "default");
  EXPECT_EQ(got->index.source_type, "tarnfeed");
  EXPECT_EQ(got->index.params_json, R"({"mapping":{"fallback_mapping":{"enabled":true},"types":{}}})");

  // what get answered goes back as the replacement: its uuid names the definition replaced
  search_index_upsert_request replace{};
  replace.index = got->index;
  replace.index.params_json = vector_params;
  auto replaced = execute(replace)->wait();
  ASSERT_FALSE(replaced->ctx.ec) << replaced->ctx.ec.message() << " " << replaced->error;
  EXPECT_NE(replaced->uuid, created->uuid);

  auto ingest = named<search_index_control_ingest_request>("hovels");
  ingest.pause = true;
  EXPECT_FALSE(execute(ingest)->wait()->ctx.ec);
  auto query = named<search_index_control_query_request>("hovels");
  EXPECT_FALSE(execute(query)->wait()->ctx.ec);
  auto freeze = named<search_index_control_plan_freeze_request>("hovels");
  freeze.freeze = true;
  EXPECT_FALSE(execute(freeze)->wait()->ctx.ec);
  got = execute(named<search_index_get_request>("hovels"))->wait();
  const auto plan = nlohmann::json::parse(got->index.plan_params_json);
  EXPECT_EQ(plan.at("planFrozen"), true);
  EXPECT_EQ(plan.at("nodePlanParams").at("").at(""), nlohmann::json::parse(R"({"canRead":false,"canWrite":false})"));
  EXPECT_EQ(plan.at("indexShards"), 1);

  control(*cluster_, "setSearchIndex", { { "name", "hovels" }, { "generate", { { "count", 42 } } } });
  auto counted = execute(named<search_index_get_documents_count_request>("hovels"))->wait();
  ASSERT_FALSE(counted->ctx.ec) << counted->ctx.ec.message();
  EXPECT_EQ(counted->count, 42U);
  auto index_stats = execute(named<search_index_get_stats_request>("hovels"))->wait();
  ASSERT_FALSE(index_stats->ctx.ec);
  EXPECT_EQ(nlohmann::json::parse(index_stats->stats).at("doc_count"), 42);
  auto service_stats = execute(search_get_stats_request{})->wait();
  ASSERT_FALSE(service_stats->ctx.ec);
  EXPECT_EQ(nlohmann::json::parse(service_stats->stats).at("default:hovels:doc_count"), 42);

  auto analyze = named<search_index_analyze_document_request>("hovels");
  analyze.encoded_document = R"({"title":"Quiet Harbour"})";
  auto analysed = execute(analyze)->wait();
  ASSERT_FALSE(analysed->ctx.ec) << analysed->ctx.ec.message();
  EXPECT_EQ(analysed->analysis,
            R"([{"field":"title","tokens":[{"position":1,"term":"quiet"},{"position":2,"term":"harbour"}]}])");

  auto scoped = upsert_of("rooms");
  scoped.bucket_name = "default";
  scoped.scope_name = "ironworks";
  ASSERT_FALSE(execute(scoped)->wait()->ctx.ec);
  search_index_get_all_request all{};
  auto listed = execute(all)->wait();
  ASSERT_FALSE(listed->ctx.ec) << listed->ctx.ec.message();
  EXPECT_EQ(listed->impl_version, "5.7.0");
  ASSERT_EQ(listed->indexes.size(), 2U);
  EXPECT_EQ(listed->indexes[0].name, "rooms");
  EXPECT_EQ(listed->indexes[1].name, "hovels");
  all.bucket_name = "default";
  all.scope_name = "ironworks";
  listed = execute(all)->wait();
  ASSERT_EQ(listed->indexes.size(), 1U);
  EXPECT_EQ(listed->indexes[0].name, "rooms");

  EXPECT_FALSE(execute(named<search_index_drop_request>("hovels"))->wait()->ctx.ec);
  const auto not_found = errc::make_error_code(errc::common::index_not_found);
  EXPECT_EQ(execute(named<search_index_get_request>("hovels"))->wait()->ctx.ec, not_found);
  EXPECT_EQ(execute(named<search_index_drop_request>("hovels"))->wait()->ctx.ec, not_found);
  EXPECT_EQ(execute(ingest)->wait()->ctx.ec, not_found);
  EXPECT_EQ(execute(named<search_index_get_documents_count_request>("hovels"))->wait()->ctx.ec, not_found);
  EXPECT_EQ(execute(named<search_index_get_stats_request>("hovels"))->wait()->ctx.ec, not_found);
  // the service names a missing index of an analysis in plain text
  auto missing = execute(analyze)->wait();
  EXPECT_EQ(missing->ctx.ec, not_found);
  EXPECT_EQ(missing->ctx.http_body, "rest_index: AnalyzeDoc, no indexName: hovels");
}

// The refusals of the service as the codes callers test for, and the paths as they went out.
TEST_F(SearchIndexRoadTest, RefusalsAndEscapedNames)
{
  configure(search_config({ cluster_capability::vector_search }));
  // the service's map lacks scoped indexes too
  control(*cluster_, "setClusterCapabilities", { { "search", { "vectorSearch" } } });
  struct refusal_case
  {
    std::string name;
    std::function<std::error_code()> run;
    std::error_code expected;
    std::string path;
  };
  const std::vector<refusal_case> cases{
    { "a name the service refuses, its slash escaped",
      [this] { return execute(upsert_of("a/b c"))->wait()->ctx.ec; },
      errc::make_error_code(errc::common::internal_server_failure),
      "/api/index/a%2Fb%20c" },
    { "a scoped path without the capability",
      [this] {
        auto get = named<search_index_get_request>("i");
        get.bucket_name = "my bucket";
        get.scope_name = "s/1";
        return execute(get)->wait()->ctx.ec;
      },
      errc::make_error_code(errc::common::feature_not_available),
      "/api/bucket/my%20bucket/scope/s%2F1/index/i" },
    { "a replacement whose definition is gone",
      [this] {
        auto upsert = upsert_of("gone");
        upsert.index.uuid = "0123";
        return execute(upsert)->wait()->ctx.ec;
      },
      errc::make_error_code(errc::common::index_not_found),
      "/api/index/gone" },
    { "a rate limit",
      [this] {
        control(*cluster_,
                "addSearchFailure",
                { { "error", { { "status", 429 }, { "error", "Limit(s) exceeded [num_concurrent_requests]" } } } });
        return execute(named<search_index_get_documents_count_request>("x"))->wait()->ctx.ec;
      },
      errc::make_error_code(errc::common::rate_limited),
      "/api/index/x/count" },
    { "an index that is not planned yet",
      [this] {
        control(
          *cluster_,
          "addSearchFailure",
          { { "error",
              { { "status", 500 }, { "error", "rest_index: indexName: x, err: no planPIndexes for indexName" } } } });
        return execute(named<search_index_get_stats_request>("x"))->wait()->ctx.ec;
      },
      errc::make_error_code(errc::search::index_not_ready),
      "/api/stats/index/x" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = search_requests().size();
    const auto ec = c.run();
    EXPECT_EQ(ec, c.expected) << ec.message();
    const auto records = search_requests();
    ASSERT_EQ(records.size(), before + 1);
    EXPECT_EQ(records.back().path, c.path);
  }
  // the quota of the service
  for (int i = 0; i < 20; ++i) {
    ASSERT_FALSE(execute(upsert_of("i" + std::to_string(i)))->wait()->ctx.ec);
  }
  EXPECT_EQ(execute(upsert_of("more"))->wait()->ctx.ec, errc::make_error_code(errc::common::quota_limited));
}

// The exact bytes of an upsert: request line, host, headers in name order with the JSON content
// type and no-cache, and the body with its members in byte order.
TEST_F(SearchIndexRoadTest, GoldenUpsertRequest)
{
  configure(search_config());
  auto upsert = upsert_of("hovels", R"({"store": {"indexType": "quarry"}})");
  upsert.client_context_id = "golden-upsert";
  ASSERT_FALSE(execute(upsert)->wait()->ctx.ec);
  const auto records = search_requests("PUT");
  ASSERT_EQ(records.size(), 1U);
  const auto& r = records[0];
  EXPECT_EQ(r.path, "/api/index/hovels");
  EXPECT_EQ(
    r.body,
    R"({"name":"hovels","params":{"store":{"indexType":"quarry"}},"sourceName":"default","sourceType":"tarnfeed",)"
    R"("type":"textscan-index"})");
  std::vector<std::string> names{};
  std::map<std::string, std::string> headers{};
  for (const auto& [name, value] : r.headers) {
    names.push_back(name);
    headers[name] = value;
  }
  EXPECT_EQ(
    names,
    (std::vector<std::string>{
      "host", "authorization", "cache-control", "client-context-id", "content-length", "content-type", "user-agent" }));
  EXPECT_EQ(headers["cache-control"], "no-cache");
  EXPECT_EQ(headers["content-type"], "application/json");
  EXPECT_EQ(headers["client-context-id"], "golden-upsert");
  EXPECT_EQ(headers["content-length"], std::to_string(r.body.size()));
}

// The vector capability through cluster::execute: tested at once once a configuration is there,
// on the first configuration when the request came before it; a refusal is answered through the
// handler and sends nothing.
TEST_F(SearchIndexRoadTest, VectorIndexBeforeAndAfterTheFirstConfiguration)
{
  struct vector_case
  {
    std::string name;
    bool configured_first;
    bool vector_search;
    std::string params;
    errc::common expected;
    bool sent;
  };
  const std::vector<vector_case> cases{
    { "after, with vector search", true, true, vector_params, errc::common{}, true },
    { "after, without", true, false, vector_params, errc::common::feature_not_available, false },
    { "after, params that are no JSON", true, true, "{\"mapping\"", errc::common::parsing_failure, false },
    { "after, a mapping of the wrong shape", true, true, R"({"mapping":[]})", errc::common::invalid_argument, false },
    { "after, no vectors and no vector search", true, false, R"({"mapping":{}})", errc::common{}, true },
    { "before, with vector search", false, true, vector_params, errc::common{}, true },
    { "before, without", false, false, vector_params, errc::common::feature_not_available, false },
    { "before, params that are no JSON", false, true, "[", errc::common::parsing_failure, false },
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control(*cluster_, "reset");
    core::cluster db(io_.ctx());
    ASSERT_TRUE(open_held(db));
    auto manager = db.http_session_manager().second;
    ASSERT_TRUE(manager);
    manager->set_dispatch_timeout(10s);
    auto config = search_config(c.vector_search ? std::set<cluster_capability>{ cluster_capability::vector_search }
                                                : std::set<cluster_capability>{});
    if (c.configured_first) {
      manager->apply_cluster_config(config, options_);
    }
    auto upsert = upsert_of("v" + std::to_string(n++), c.params);
    once_probe<search_index_upsert_response> answer;
    EXPECT_NO_THROW(
      db.execute(upsert, [&answer](search_index_upsert_response response) { answer.set(std::move(response)); }));
    if (!c.configured_first) {
      EXPECT_FALSE(answer.wait(1s)) << "waits for the first configuration";
      manager->apply_cluster_config(config, options_);
    } else if (!c.sent) {
      EXPECT_EQ(answer.calls(), 1) << "answered before execute returned";
    }
    auto got = answer.wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->ctx.ec, c.expected == errc::common{} ? std::error_code{} : errc::make_error_code(c.expected))
      << got->ctx.ec.message() << " " << got->error;
    EXPECT_EQ(search_requests("PUT").size(), c.sent ? 1U : 0U);
    EXPECT_EQ(answer.calls(), 1);
    close_cluster(db);
  }
}

// The search row of the command: an overall deadline is ambiguous_timeout for a GET too, the
// dispatch deadline unambiguous_timeout, and the requests are counted as search requests.
TEST_F(SearchIndexRoadTest, DeadlinesAndCountedAsSearchRequests)
{
  auto meter = std::make_shared<core::app_telemetry_meter>();
  manager_->set_app_telemetry_meter(meter);
  configure(search_config());
  control(*cluster_, "addHttpRule", { { "service", "search" }, { "noReply", true } });
  auto get = named<search_index_get_request>("slow");
  get.timeout = 300ms;
  EXPECT_EQ(execute(get)->wait()->ctx.ec, errc::make_error_code(errc::common::ambiguous_timeout));
  EXPECT_EQ(execute(named<search_index_get_stats_request>(""))->wait()->ctx.ec,
            errc::make_error_code(errc::common::invalid_argument));

  manager_->close_all_sessions();
  renew_manager();
  manager_->set_app_telemetry_meter(meter);
  manager_->set_dispatch_timeout(200ms);
  auto never = search_config();
  never.nodes[0].services_plain.search = fixture_port(*cluster_, "neverAcceptPort");
  configure(never);
  get.timeout = 5s;
  EXPECT_EQ(execute(get)->wait()->ctx.ec, errc::make_error_code(errc::common::unambiguous_timeout));

  std::vector<std::byte> out{};
  meter->generate_report(out);
  std::map<std::string, std::uint64_t> counted;
  for (const auto& sample :
       test::app_telemetry::parse_exposition(std::string{ reinterpret_cast<const char*>(out.data()), out.size() })) {
    if (sample.labels.count("le") == 0 && sample.name.rfind("sdk_search_r", 0) == 0) {
      counted[sample.name] += sample.value;
    }
  }
  EXPECT_EQ(counted,
            (std::map<std::string, std::uint64_t>{ { "sdk_search_r_total", 3 }, { "sdk_search_r_timedout", 2 } }));
}
} // namespace
