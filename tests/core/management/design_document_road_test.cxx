// The design document requests through the session manager against the test cluster: both
// namespaces stored, read, listed by the management service and dropped, the 404s as the codes
// callers test for, and the views and management rows each request takes.

#include "../http_session/http_fixture.hxx"

#include "core/error_codes.hxx"
#include "core/io/http_command_dispatch.hxx"
#include "core/operations/management/view_index_drop.hxx"
#include "core/operations/management/view_index_get.hxx"
#include "core/operations/management/view_index_get_all.hxx"
#include "core/operations/management/view_index_upsert.hxx"
#include "core/operations/view_query_request.hxx"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test::http;
using namespace tarnwick::core::operations::management;
using tarnwick::core::design_document_namespace;
using tarnwick::core::management::views::design_document;
using namespace std::chrono_literals;

// Runs the requests end to end on a one-node test cluster. The fixture sends each request through
// the session manager and waits for its response, and the tests compare decoded documents, error
// codes and the HTTP requests the cluster recorded. Whether the configuration holds a views port
// decides if views requests can be sent at all, so each test calls configure before its first
// request. The steps within a test build on each other: documents stored early are read, listed
// and dropped later.
constexpr auto dev = design_document_namespace::development;
constexpr auto prod = design_document_namespace::production;

// Adds the port of node 0's "tapi" service as its views port. The plain make_config result serves
// the other test as a map without a views node.
core::topology::configuration
views_config(const test::test_cluster& cluster)
{
  auto config = make_config(cluster, { 0 });
  config.nodes[0].services_plain.views = cluster.port(0, "tapi");
  return config;
}

// The document has the same name in either namespace, so the number of views is what tells the two
// apart. "by_name" is always present with map and reduce; asking for more than one adds "by_abv",
// which has only a map.
design_document
baits(design_document_namespace ns, std::size_t views)
{
  design_document d{};
  d.name = "baits";
  d.ns = ns;
  d.views["by_name"] = { "by_name", "function (doc) { emit(doc.name); }", "_count" };
  if (views > 1) {
    d.views["by_abv"] = { "by_abv", "function (doc) { emit(doc.abv); }", {} };
  }
  return d;
}

class DesignDocumentRoadTest : public http_cluster_test<1>
{
protected:
  DesignDocumentRoadTest()
    : http_cluster_test("client-ddocs")
  {
  }

  void SetUp() override
  {
    http_cluster_test::SetUp();
    manager_->set_dispatch_timeout(10s);
  }

  // Blocks until the response arrives. If none comes, the test is marked failed and a default
  // response is returned, so the caller can go on without dereferencing an empty result.
  template<typename Request>
  typename Request::response_type run(Request request)
  {
    auto got = execute(std::move(request))->wait();
    EXPECT_TRUE(got);
    return got ? std::move(*got) : typename Request::response_type{};
  }

  // The request type cannot be deduced from the arguments, so callers name it, as in
  // on<view_index_get_request>("default", dev).
  template<typename Request>
  Request on(const std::string& bucket, design_document_namespace ns)
  {
    Request r{};
    r.bucket_name = bucket;
    r.document_name = "baits";
    r.ns = ns;
    return r;
  }

  // Checks the listing's error code itself, so callers need only look at the documents returned.
  std::vector<design_document> listed(design_document_namespace ns, std::error_code expected = {})
  {
    view_index_get_all_request all{};
    all.bucket_name = "default";
    all.ns = ns;
    auto got = run(all);
    EXPECT_EQ(got.ctx.ec, expected) << got.ctx.ec.message();
    return got.design_documents;
  }
};

// Shows which functions each view has, not their text: two views from baits read
// "by_abv+map,by_name+map+reduce", in map order.
std::string
view_names(const design_document& d)
{
  std::string names{};
  for (const auto& [name, view] : d.views) {
    names += (names.empty() ? "" : ",") + name + (view.map ? "+map" : "") + (view.reduce ? "+reduce" : "");
  }
  return names;
}

// Against the service, no scripted answers: the same name in both namespaces is two documents.
TEST_F(DesignDocumentRoadTest, BothNamespacesAgainstTheService)
{
  configure(views_config(*cluster_));
  // Development gets two views and production one, so a store that overwrote the other namespace's
  // document would show in the reads below.
  for (const auto& [ns, views] :
       std::vector<std::pair<design_document_namespace, std::size_t>>{ { dev, 2 }, { prod, 1 } }) {
    view_index_upsert_request upsert{};
    upsert.bucket_name = "default";
    upsert.document = baits(ns, views);
    auto stored = run(upsert);
    EXPECT_FALSE(stored.ctx.ec) << stored.ctx.ec.message();
    EXPECT_EQ(stored.ctx.http_status, 201U);
  }
  auto got = run(on<view_index_get_request>("default", dev));
  ASSERT_FALSE(got.ctx.ec) << got.ctx.ec.message();
  EXPECT_EQ(got.document.name, "baits");
  EXPECT_EQ(got.document.ns, dev);
  EXPECT_EQ(view_names(got.document), "by_abv+map,by_name+map+reduce");
  got = run(on<view_index_get_request>("default", prod));
  EXPECT_EQ(view_names(got.document), "by_name+map+reduce");

  const auto development = listed(dev);
  // The size has to be asserted before indexing. One entry also proves that the production
  // document of the same name was filtered out.
  ASSERT_EQ(development.size(), 1U);
  EXPECT_EQ(development[0].name, "baits");
  EXPECT_EQ(development[0].ns, dev);
  ASSERT_TRUE(development[0].rev);
  // Only the leading "1-" is compared; the rest of the revision is left open.
  EXPECT_EQ(development[0].rev->substr(0, 2), "1-");
  EXPECT_EQ(view_names(development[0]), "by_abv+map,by_name+map+reduce");
  const auto production = listed(prod);
  ASSERT_EQ(production.size(), 1U);
  EXPECT_EQ(view_names(production[0]), "by_name+map+reduce");

  // a stored view answers queries
  core::operations::document_view_request query{};
  query.bucket_name = "default";
  query.document_name = "baits";
  // "by_abv" was stored in the development document alone, so the query has to reach that
  // namespace to find it.
  query.view_name = "by_abv";
  query.name_space = dev;
  auto rows = run(query);
  EXPECT_FALSE(rows.ctx.ec) << rows.ctx.ec.message();

  EXPECT_FALSE(run(on<view_index_drop_request>("default", dev)).ctx.ec);
  struct missing_case
  {
    std::string name;
    std::error_code got;
    std::error_code expected;
  };
  const auto ddoc_missing = errc::make_error_code(errc::view::design_document_not_found);
  // The requests run while this list is built, and braced lists are evaluated left to right, so
  // the second drop follows the get of the dropped document. A get from a missing bucket reports
  // the design document as missing; only the listing tells that the bucket is.
  for (const auto& c : std::vector<missing_case>{
         { "get a dropped one", run(on<view_index_get_request>("default", dev)).ctx.ec, ddoc_missing },
         { "drop it again", run(on<view_index_drop_request>("default", dev)).ctx.ec, ddoc_missing },
         { "get from a missing bucket", run(on<view_index_get_request>("nowhere", prod)).ctx.ec, ddoc_missing },
         { "list a missing bucket",
           [&] {
             view_index_get_all_request all{};
             all.bucket_name = "nowhere";
             return run(all).ctx.ec;
           }(),
           errc::make_error_code(errc::common::bucket_not_found) },
         { "store a view without a map",
           [&] {
             view_index_upsert_request upsert{};
             upsert.bucket_name = "default";
             upsert.document = baits(dev, 1);
             // Leaves the view with just its "_count" reduce, which is refused as
             // invalid_argument.
             upsert.document.views["by_name"].map.reset();
             return run(upsert).ctx.ec;
           }(),
           errc::make_error_code(errc::common::invalid_argument) },
       }) {
    EXPECT_EQ(c.got, c.expected) << c.name << ": " << c.got.message();
  }
  // Empty both because the drop took effect and because the refused upsert stored nothing. The
  // production document must outlive the drop of its namesake.
  EXPECT_TRUE(listed(dev).empty());
  EXPECT_EQ(listed(prod).size(), 1U);
  EXPECT_TRUE(run(on<view_index_get_request>("default", dev)).document.name.empty());
}

// Drop, get and upsert go to a views node, get all to the management service: a map without a
// views node answers the first three at once and sends the listing; a views request past its
// deadline is ambiguous, a GET too.
TEST_F(DesignDocumentRoadTest, ViewsAndManagementRows)
{
  // No views port is set here, so the three views requests fail with service_not_available.
  configure(make_config(*cluster_, { 0 }));
  const auto unavailable = errc::make_error_code(errc::common::service_not_available);
  EXPECT_EQ(run(on<view_index_drop_request>("default", dev)).ctx.ec, unavailable);
  EXPECT_EQ(run(on<view_index_get_request>("default", dev)).ctx.ec, unavailable);
  view_index_upsert_request upsert{};
  upsert.bucket_name = "default";
  upsert.document = baits(dev, 1);
  EXPECT_EQ(run(upsert).ctx.ec, unavailable);
  EXPECT_TRUE(listed(dev).empty());
  // The cluster's own record confirms that the refused requests were never sent, and that the
  // listing was the single management request.
  EXPECT_TRUE(cluster_->http_requests({ {}, "views" }).empty());
  const auto sent = cluster_->http_requests({ {}, "mgmt" });
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].path, "/pools/default/buckets/default/ddocs");
  EXPECT_EQ(sent[0].method, "GET");

  // With the views port back, the get can be sent, so its failure comes from the silent service
  // and not from a missing node. The rule has to be in place before the get runs.
  configure(views_config(*cluster_));
  control(*cluster_, "addHttpRule", { { "service", "views" }, { "noReply", true } });
  auto get = on<view_index_get_request>("default", dev);
  // A short deadline of its own, so the test does not wait long for a reply that never comes.
  get.timeout = 300ms;
  EXPECT_EQ(run(get).ctx.ec, errc::make_error_code(errc::common::ambiguous_timeout));
}
} // namespace
