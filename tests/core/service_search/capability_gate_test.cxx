/*
 * Checks when a search is refused for lack of a cluster capability and when it is sent, before and
 * after the first configuration. Each request carries its own client context id, and the tests ask
 * the node for that id afterwards, so a refusal is confirmed by the answer and by the absence of
 * the request. Answers are taken either inside execute or through a probe that the test waits on.
 * Two tests hand configurations to the session manager themselves, while the last one lets the
 * cluster bootstrap and take the capabilities from the node's map.
 */
#include "service_fixture.hxx"

#include "../cluster/cluster_harness.hxx"

#include "core/cluster_execute.hxx"
#include "core/error_codes.hxx"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test::service;
using core::operations::search_request;
using core::operations::search_response;
using core::topology::cluster_capability;

class CapabilityGateTest : public service_test
{
protected:
  void SetUp() override
  {
    service_test::SetUp();
    // The same index name exists globally and inside default.s, so a scoped and an unscoped search
    // both find their index. A failure then comes from the gate and not from a missing index.
    http::control(*cluster_, "setSearchIndex", { { "name", "idx" } });
    http::control(*cluster_, "setSearchIndex", { { "name", "idx" }, { "bucket", "default" }, { "scope", "s" } });
  }

  static search_request scoped(const std::string& id)
  {
    auto r = search("idx");
    // Bucket and scope together make this a scoped search. It has no vector part, so it depends on
    // one capability alone.
    r.bucket_name = "default";
    r.scope_name = "s";
    r.client_context_id = id;
    return r;
  }

  static search_request vector(const std::string& id)
  {
    auto r = search("idx");
    // The knn part makes this a vector search. Bucket and scope stay unset, which keeps it
    // independent of the scoped capability.
    r.knn = core::json_string{ R"([{"field":"v","k":1,"vector":[1]}])" };
    r.client_context_id = id;
    return r;
  }

  static search_request plain(const std::string& id)
  {
    auto r = search("idx");
    r.client_context_id = id;
    return r;
  }

  core::topology::configuration config_with(std::set<cluster_capability> capabilities) const
  {
    auto config = service_config();
    config.cluster_capabilities = std::move(capabilities);
    return config;
  }

  // The answer, when it came before execute returned.
  static std::optional<search_response> immediate(core::cluster& db, search_request request)
  {
    std::optional<search_response> answer;
    // The callback refers to a local variable, so this helper is for requests that are answered
    // before execute returns. For others, use later.
    db.execute(std::move(request), [&answer](search_response response) { answer.emplace(std::move(response)); });
    return answer;
  }

  static std::shared_ptr<http::once_probe<search_response>> later(core::cluster& db, search_request request)
  {
    // The callback shares ownership of the probe, so an answer may arrive after the caller has let
    // go of it.
    auto probe = std::make_shared<http::once_probe<search_response>>();
    db.execute(std::move(request), [probe](search_response response) { probe->set(std::move(response)); });
    return probe;
  }
};

TEST_F(CapabilityGateTest, BeforeTheFirstConfigurationScopedAndVectorSearchesAreRefused)
{
  core::cluster db(io_.ctx());
  ASSERT_TRUE(open_held(db));
  const auto not_available = errc::make_error_code(errc::common::feature_not_available);
  for (auto request : { scoped("early-scoped"), vector("early-vector") }) {
    // Copied first, because the request is moved away below.
    const auto id = *request.client_context_id;
    SCOPED_TRACE(id);
    auto answer = immediate(db, std::move(request));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ctx.ec, not_available);
    EXPECT_EQ(answer->ctx.index_name, "idx");
  }
  // a plain search waits for the configuration
  auto waiting = later(db, plain("early-plain"));
  // An empty wait means that no answer came within the second, neither a result nor a refusal.
  EXPECT_FALSE(waiting->wait(std::chrono::seconds(1)));
  auto manager = db.http_session_manager().second;
  ASSERT_TRUE(manager);
  // The map offers no capabilities, which is enough for a plain search.
  manager->apply_cluster_config(config_with({}), options_);
  auto got = waiting->wait();
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->ctx.ec) << got->ctx.ec.message();
  EXPECT_FALSE(received("search", "early-plain").is_null());
  EXPECT_TRUE(received("search", "early-scoped").is_null());
  EXPECT_TRUE(received("search", "early-vector").is_null());
  close_cluster(db);
}

TEST_F(CapabilityGateTest, AfterTheFirstConfigurationTheMapsCapabilitiesDecide)
{
  // The last two fields say which searches should reach the node. The four cases cover each
  // combination of the two capabilities, so one can't stand in for the other.
  struct gate_case
  {
    const char* name;
    std::set<cluster_capability> capabilities;
    bool scoped_sent;
    bool vector_sent;
  };
  const std::vector<gate_case> cases{
    { "neither", {}, false, false },
    { "scoped indexes only", { cluster_capability::scoped_search_index }, true, false },
    { "vector search only", { cluster_capability::vector_search }, false, true },
    { "both", { cluster_capability::scoped_search_index, cluster_capability::vector_search }, true, true },
  };
  core::cluster db(io_.ctx());
  ASSERT_TRUE(open_held(db));
  auto manager = db.http_session_manager().second;
  ASSERT_TRUE(manager);
  // The first configuration is applied ahead of the loop, so that every case goes through
  // update_config.
  manager->apply_cluster_config(config_with({}), options_);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = config_with(c.capabilities);
    // The revision rises with each case, from 2 for the first to 5 for the fourth, so each map is
    // newer than the one before. The same counter keeps the context ids of the cases apart.
    config.rev = ++n + 1;
    manager->update_config(config);
    const auto scoped_id = "scoped-" + std::to_string(n);
    const auto vector_id = "vector-" + std::to_string(n);
    for (const auto& [request, sent] : std::vector<std::pair<search_request, bool>>{
           { scoped(scoped_id), c.scoped_sent }, { vector(vector_id), c.vector_sent } }) {
      auto got = later(db, request)->wait();
      ASSERT_TRUE(got);
      if (sent) {
        EXPECT_FALSE(got->ctx.ec) << got->ctx.ec.message() << " " << got->ctx.http_body;
      } else {
        EXPECT_EQ(got->ctx.ec, errc::make_error_code(errc::common::feature_not_available));
      }
    }
    // A null record means the request never arrived, so it must be null exactly when the search
    // was not to be sent.
    EXPECT_EQ(received("search", scoped_id).is_null(), !c.scoped_sent);
    EXPECT_EQ(received("search", vector_id).is_null(), !c.vector_sent);
  }
  close_cluster(db);
}

// The capabilities come from the map the cluster hands out.
TEST_F(CapabilityGateTest, TheBootstrappedMapSaysWhatTheClusterOffers)
{
  // Set before the runner opens, so the map fetched during bootstrap already carries vector search
  // and no scoped indexes.
  http::control(*cluster_, "setClusterCapabilities", { { "search", { "vectorSearch" } } });
  test::cluster::cluster_runner runner;
  ASSERT_EQ(runner.open(test::cluster::origin_of(*cluster_, { 0 })), std::error_code{});
  // Without a configuration the vector search would be refused too, so the test waits until one is
  // in place.
  ASSERT_TRUE(http::eventually([&runner]() { return runner.configured(); }));
  auto refused = later(runner.cluster(), scoped("boot-scoped"))->wait();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->ctx.ec, errc::make_error_code(errc::common::feature_not_available));
  auto accepted = later(runner.cluster(), vector("boot-vector"))->wait();
  ASSERT_TRUE(accepted);
  EXPECT_FALSE(accepted->ctx.ec) << accepted->ctx.ec.message();
  EXPECT_TRUE(received("search", "boot-scoped").is_null());
  EXPECT_FALSE(received("search", "boot-vector").is_null());
}
} // namespace
