// Scopes, collections and query indexes through cluster::execute against the test cluster's own
// management service and index catalogue (no scripted answers): their whole lives, the bucket
// capability check before a history setting is sent, the build of deferred indexes (a listing,
// then one build, one answer), and the default timeouts of requests that wait for the first
// configuration.

#include "tests/core/cluster/cluster_harness.hxx"

#include "core/cluster.hxx"
#include "core/cluster_execute.hxx"
#include "core/error_codes.hxx"
#include "core/operations/management/bucket_create.hxx"
#include "core/operations/management/collection_create.hxx"
#include "core/operations/management/collection_drop.hxx"
#include "core/operations/management/collection_update.hxx"
#include "core/operations/management/query_index_build.hxx"
#include "core/operations/management/query_index_build_deferred.hxx"
#include "core/operations/management/query_index_create.hxx"
#include "core/operations/management/query_index_drop.hxx"
#include "core/operations/management/query_index_get_all.hxx"
#include "core/operations/management/query_index_get_all_deferred.hxx"
#include "core/operations/management/scope_create.hxx"
#include "core/operations/management/scope_drop.hxx"
#include "core/operations/management/scope_get_all.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::core::operations::management;
using namespace std::chrono_literals;
using test::cluster::cluster_runner;
using test::cluster::run;
using test::http::once_probe;

// Drives requests through a real core::cluster to a test cluster and judges them twice: by the
// response the caller gets and by the HTTP requests the cluster recorded. The main fixture opens a
// runner on the test cluster and waits until it is configured, and the tests then send requests
// through run() or, where the moment of the answer matters, through execute() with a callback. The
// record of requests keeps growing during a test, so most counts are taken before and after a
// step. The last fixture opens its own runner on a port that yields no configuration, to measure
// how long waiting requests last.
const auto ok = std::error_code{};

// Gives each test an open, configured cluster object plus access to what the services received.
// The tests build on content that they do not create, such as the ironworks scope with its hovels
// collection.
class CollectionsRoadTest : public test::cluster::cluster_suite<2>
{
protected:
  // The base SetUp has to run first, since the origin is taken from cluster_. The assertions are
  // fatal, and GoogleTest skips the test body when SetUp fails that way.
  void SetUp() override
  {
    cluster_suite::SetUp();
    ASSERT_EQ(runner_.open(test::cluster::origin_of(*cluster_, { 0, 1 })), std::error_code{});
    // A successful open does not yet mean that a configuration has arrived. Without this wait the
    // first requests would be held back and governed by the timeouts that the last test in this
    // file measures.
    ASSERT_TRUE(test::http::eventually([this]() { return runner_.configured(); }));
  }

  core::cluster& db() { return runner_.cluster(); }

  // Returns what one service has received up to now. With an empty method the filter is left
  // unset, so requests of whatever method are returned.
  std::vector<test::http_request_record> sent(const std::string& service, const std::string& method = {})
  {
    test::http_request_filter filter{};
    filter.service = service;
    if (!method.empty()) {
      filter.method = method;
    }
    return cluster_->http_requests(filter);
  }

  // The statements the query service took, in order.
  std::vector<std::string> statements()
  {
    std::vector<std::string> texts{};
    for (const auto& record : sent("query")) {
      // at() throws when a body has no statement, so an unexpected query request fails the test
      // instead of slipping by as an empty text.
      texts.push_back(nlohmann::json::parse(record.body).at("statement").get<std::string>());
    }
    return texts;
  }

  // A member of the derived fixture, so it is destroyed before the base part.
  cluster_runner runner_{};
};

// Builds a request for the "default" bucket; a test that needs another bucket overwrites
// bucket_name afterwards.
template<typename Request>
Request
in(std::string scope, std::string collection = {})
{
  Request r{};
  r.bucket_name = "default";
  r.scope_name = std::move(scope);
  // The assignment is compiled just for the three collection requests, so a scope request need not
  // have a collection_name. For such a request the collection argument is ignored.
  if constexpr (std::is_same_v<Request, collection_create_request> ||
                std::is_same_v<Request, collection_update_request> ||
                std::is_same_v<Request, collection_drop_request>) {
    r.collection_name = std::move(collection);
  }
  return r;
}

// Separate from in() because a listing names a bucket and no scope.
scope_get_all_request
scopes_of(std::string bucket)
{
  scope_get_all_request r{};
  r.bucket_name = std::move(bucket);
  return r;
}

// The steps build on one another and must keep their order. Each accepted change raises the
// manifest uid by one, from 3 for the new scope to 7 for its drop, and the refused ones in between
// leave it alone. Adding or removing a successful change shifts the uids expected after it.
TEST_F(CollectionsRoadTest, ScopesAndCollectionsAgainstTheService)
{
  auto scope = in<scope_create_request>("tenants");
  // A context id set by the caller has to come back in the response context unchanged.
  scope.client_context_id = "make-scope";
  const auto made = run(db(), scope);
  ASSERT_EQ(made.ctx.ec, ok) << made.ctx.ec.message() << " " << made.ctx.http_body;
  EXPECT_EQ(made.uid, 3U);
  EXPECT_EQ(made.ctx.client_context_id, "make-scope");
  // The very same request is sent again, so the one thing that has changed is that the scope now
  // exists.
  EXPECT_EQ(run(db(), scope).ctx.ec, errc::make_error_code(errc::management::scope_exists));

  auto collection = in<collection_create_request>("tenants", "acme-co");
  collection.max_expiry = 60;
  const auto created = run(db(), collection);
  ASSERT_EQ(created.ctx.ec, ok) << created.ctx.http_body;
  EXPECT_EQ(created.uid, 4U);
  EXPECT_EQ(run(db(), collection).ctx.ec, errc::make_error_code(errc::management::collection_exists));
  // The collection name stays the same and the scope does not exist, so the answer moves from
  // collection_exists to scope_not_found.
  collection.scope_name = "ghosts";
  EXPECT_EQ(run(db(), collection).ctx.ec, errc::make_error_code(errc::common::scope_not_found));

  auto change = in<collection_update_request>("tenants", "acme-co");
  // The lowest expiry accepted. It must come back as -1 in the listing below, replacing the 60 set
  // at creation.
  change.max_expiry = -1;
  EXPECT_EQ(run(db(), change).uid, 5U);
  change.collection_name = "ghost";
  EXPECT_EQ(run(db(), change).ctx.ec, errc::make_error_code(errc::common::collection_not_found));
  auto bad = in<collection_update_request>("tenants", "acme-co");
  bad.max_expiry = -2;
  const auto refused = run(db(), bad);
  EXPECT_EQ(refused.ctx.ec, errc::make_error_code(errc::common::invalid_argument));
  // An empty method in the context shows that the request was refused before anything was encoded
  // for sending; the count of PATCH requests further down confirms it.
  EXPECT_TRUE(refused.ctx.method.empty());

  const auto listed = run(db(), scopes_of("default"));
  ASSERT_EQ(listed.ctx.ec, ok) << listed.ctx.http_body;
  // Still 5, the uid of the update: the failed changes after it and the listing itself do not move
  // the manifest.
  EXPECT_EQ(listed.manifest.uid, 5U);
  // Looked up by name because the bucket holds other scopes too, and their order is not what is
  // tested here.
  const auto tenants = std::find_if(
    listed.manifest.scopes.begin(), listed.manifest.scopes.end(), [](const auto& s) { return s.name == "tenants"; });
  ASSERT_NE(tenants, listed.manifest.scopes.end());
  ASSERT_EQ(tenants->collections.size(), 1U);
  EXPECT_EQ(tenants->collections[0].name, "acme-co");
  EXPECT_EQ(tenants->collections[0].max_expiry, -1);
  // History was never set for this collection, yet the service reports it, so the optional holds
  // false and is not empty.
  EXPECT_EQ(tenants->collections[0].history, false);

  EXPECT_EQ(run(db(), in<collection_drop_request>("tenants", "acme-co")).uid, 6U);
  // The uid was 6 after the first drop. The second finds nothing and must not count, which is why
  // the scope drop below expects 7.
  EXPECT_EQ(run(db(), in<collection_drop_request>("tenants", "acme-co")).ctx.ec,
            errc::make_error_code(errc::common::collection_not_found));
  EXPECT_EQ(run(db(), in<scope_drop_request>("tenants")).uid, 7U);
  EXPECT_EQ(run(db(), in<scope_drop_request>("tenants")).ctx.ec, errc::make_error_code(errc::common::scope_not_found));
  scope_get_all_request nowhere{};
  nowhere.bucket_name = "nowhere";
  const auto no_bucket = run(db(), nowhere);
  EXPECT_EQ(no_bucket.ctx.ec, errc::make_error_code(errc::common::bucket_not_found));
  // The status stays in the context beside the mapped error, so a caller can still see what the
  // service answered.
  EXPECT_EQ(no_bucket.ctx.http_status, 404U);
  EXPECT_TRUE(no_bucket.manifest.scopes.empty());

  // the bytes of the writes, as the service took them
  const auto posts = sent("mgmt", "POST");
  ASSERT_GE(posts.size(), 3U);
  // Index 0 is the first scope create, 1 its repetition and 2 the first collection create, which
  // is why the next check goes to posts[2].
  EXPECT_EQ(posts[0].path, "/pools/default/buckets/default/scopes");
  EXPECT_EQ(posts[0].body, "name=tenants");
  EXPECT_EQ(posts[2].path, "/pools/default/buckets/default/scopes/tenants/collections");
  EXPECT_EQ(posts[2].body, "name=acme-co&maxTTL=60");
  const auto patches = sent("mgmt", "PATCH");
  // The two are the accepted update and the one for "ghost", which the service itself turned down.
  // The update with -2 would have been a third.
  ASSERT_EQ(patches.size(), 2U) << "the refused update was never sent";
  EXPECT_EQ(patches[0].path, "/pools/default/buckets/default/scopes/tenants/collections/acme-co");
  EXPECT_EQ(patches[0].body, "maxTTL=-1");
}

// A history setting is sent only to a bucket whose map declares non-deduplicated history: a
// basalt bucket made over REST has it, the cluster's default bucket has not.
TEST_F(CollectionsRoadTest, HistoryNeedsTheBucketsCapability)
{
  // Made first, so that the table below has one bucket with the capability next to the default
  // bucket without it.
  bucket_create_request deep{};
  deep.bucket.name = "deep";
  deep.bucket.ram_quota_mb = 100;
  deep.bucket.storage_backend = core::management::bucket::storage_backend::basalt;
  ASSERT_EQ(run(db(), deep).ctx.ec, ok);

  struct history_case
  {
    std::string name;
    std::string bucket;
    // Three states matter: true and false both call for the capability check, while nullopt skips
    // it.
    std::optional<bool> history;
    bool update;
    std::error_code ec;
    // Whether the service should see a write. It is checked against the request count as well as
    // the method in the context.
    bool sent;
  };
  const auto not_available = errc::make_error_code(errc::common::feature_not_available);
  // The history values are mixed on purpose: false is refused without the capability just as true
  // is, and false is sent when the bucket has it. The last row uses the default bucket and goes
  // through because no history is set.
  for (const auto& c : std::vector<history_case>{
         { "create with history on a basalt bucket", "deep", true, false, ok, true },
         { "update with history false on a basalt bucket", "deep", false, true, ok, true },
         { "create with history false, no capability", "default", false, false, not_available, false },
         { "update with history true, no capability", "default", true, true, not_available, false },
         { "update without history is not checked", "default", std::nullopt, true, ok, true },
       }) {
    SCOPED_TRACE(c.name);
    // Earlier rows and the set-up have already left requests in the record, so the row is judged
    // by the difference and not by the total.
    const auto writes_before = sent("mgmt", c.update ? "PATCH" : "POST").size();
    std::error_code ec{};
    std::string method{};
    if (c.update) {
      auto r = in<collection_update_request>("ironworks", "hovels");
      r.bucket_name = c.bucket;
      r.history = c.history;
      // Gives the update without history something to change; otherwise its form body would be
      // empty.
      r.max_expiry = 10;
      const auto got = run(db(), r);
      ec = got.ctx.ec;
      method = got.ctx.method;
    } else {
      auto r = in<collection_create_request>("ironworks", "h");
      r.bucket_name = c.bucket;
      r.history = c.history;
      const auto got = run(db(), r);
      ec = got.ctx.ec;
      method = got.ctx.method;
      // A create reports a nonzero uid exactly when it succeeded, so a refused one must leave it
      // at zero.
      EXPECT_EQ(got.uid == 0, static_cast<bool>(ec));
    }
    EXPECT_EQ(ec, c.ec) << ec.message();
    const auto writes = sent("mgmt", c.update ? "PATCH" : "POST");
    // Fatal because writes.back() below is this row's request only if the count went up as
    // expected.
    ASSERT_EQ(writes.size(), writes_before + (c.sent ? 1U : 0U));
    EXPECT_EQ(method.empty(), !c.sent);
    // A single row of the table is a create that gets sent, and it has history true, so the
    // expected body can be written out in full.
    if (c.sent && !c.update) {
      EXPECT_EQ(writes.back().body, "name=h&history=true");
    }
  }

  // a bucket that cannot be opened is refused with its open's error, nothing sent
  auto nowhere = in<collection_create_request>("ironworks", "h");
  nowhere.bucket_name = "nowhere";
  nowhere.history = true;
  const auto unopened = run(db(), nowhere);
  EXPECT_TRUE(unopened.ctx.ec);
  // The capabilities are unknown until the bucket is open, so the failure to open it has to reach
  // the caller. Answering feature_not_available would blame a bucket that was never seen.
  EXPECT_NE(unopened.ctx.ec, not_available);
  EXPECT_TRUE(unopened.ctx.method.empty());

  // Closing has to be complete before the next request. "deep" has the capability, so the error
  // expected below can come only from the closed cluster.
  ASSERT_TRUE(runner_.close_and_wait());
  auto closed = in<collection_create_request>("ironworks", "h");
  closed.bucket_name = "deep";
  closed.history = true;
  std::optional<collection_create_response> answer;
  // Called directly and not through run(), because the test must see whether the callback has
  // fired by the time execute returns. The callback writes to a local by reference, which relies
  // on that immediate answer.
  db().execute(closed, [&answer](collection_create_response r) { answer = std::move(r); });
  ASSERT_TRUE(answer) << "answered before execute returned";
  EXPECT_EQ(answer->ctx.ec, errc::make_error_code(errc::network::cluster_closed));
}

// A name the request refuses is refused before the history check: no bucket of that name is
// opened, the caller hears invalid_argument before execute returns, and nothing is sent.
TEST_F(CollectionsRoadTest, RefusedNamesComeBeforeTheHistoryCheck)
{
  // In each row one name is bad and the other two are fine, so the refusal can be put down to that
  // name.
  struct name_case
  {
    std::string bucket;
    std::string scope;
    std::string collection;
  };
  const auto invalid = errc::make_error_code(errc::common::invalid_argument);
  // what the cluster itself asks of the node meanwhile is no write
  const auto writes = [this]() { return sent("mgmt", "POST").size() + sent("mgmt", "PATCH").size(); };
  const auto writes_before = writes();
  // The first three rows spoil the bucket name and the last two the scope. An empty name is tried
  // for the bucket, dot names for both.
  for (const auto& c : std::vector<name_case>{
         { "", "ironworks", "h" },
         { ".", "ironworks", "h" },
         { "..", "ironworks", "h" },
         { "default", ".", "h" },
         { "default", "..", "h" },
       }) {
    for (const bool update : { false, true }) {
      SCOPED_TRACE((update ? "update " : "create ") + c.bucket + "/" + c.scope + "/" + c.collection);
      // The optional keeps "no answer yet" apart from "answered with success"; a plain error code
      // would look the same in both cases.
      std::optional<std::error_code> answered{};
      if (update) {
        auto r = in<collection_update_request>(c.scope, c.collection);
        r.bucket_name = c.bucket;
        // History is set in both branches, true here and false in the create, so that the
        // capability check would apply if the names did not end the request first.
        r.history = true;
        db().execute(r, [&answered](collection_update_response got) { answered = got.ctx.ec; });
      } else {
        auto r = in<collection_create_request>(c.scope, c.collection);
        r.bucket_name = c.bucket;
        r.history = false;
        db().execute(r, [&answered](collection_create_response got) { answered = got.ctx.ec; });
      }
      ASSERT_TRUE(answered) << "answered before execute returned";
      EXPECT_EQ(*answered, invalid) << answered->message();
    }
  }
  // Covers all ten attempts at once, five rows as create and as update: not one write may have
  // reached the service.
  EXPECT_EQ(writes(), writes_before);
}

// The same set-up under a separate suite name, so the index tests are listed and filtered apart
// from the collection tests.
class QueryIndexRoadTest : public CollectionsRoadTest
{};

// Names default.ironworks.hovels in full, for the index requests that have these three fields.
template<typename Request>
Request
on_hovels()
{
  Request r{};
  r.bucket_name = "default";
  r.scope_name = "ironworks";
  r.collection_name = "hovels";
  return r;
}

// Follows indexes from creation to drop. The counts and positions depend on the earlier steps: one
// primary index on the bucket, then two deferred ones on hovels, then one build that covers both.
TEST_F(QueryIndexRoadTest, IndexesAgainstTheCatalogue)
{
  query_index_create_request primary{};
  primary.bucket_name = "default";
  // Has no scope or collection, so it belongs to the bucket itself. It must show up in the
  // bucket's listing and stay out of the one for hovels.
  primary.is_primary = true;
  ASSERT_EQ(run(db(), primary).ctx.ec, ok);

  auto by_city = on_hovels<query_index_create_request>();
  by_city.index_name = "by_city";
  // One key is bare and one already quoted. The listing gives back `city` with backticks added and
  // `address`.`zip` unchanged, so a quoted key is not quoted twice.
  by_city.fields = { "city", "`address`.`zip`" };
  by_city.condition = "country = \"fr\"";
  // A deferred index stays unbuilt until asked for, which is what the build step further down
  // needs to find.
  by_city.deferred = true;
  by_city.num_replicas = 1;
  const auto created = run(db(), by_city);
  ASSERT_EQ(created.ctx.ec, ok) << created.ctx.http_body;
  EXPECT_EQ(created.status, "success");
  const auto again = run(db(), by_city);
  EXPECT_EQ(again.ctx.ec, errc::make_error_code(errc::common::index_exists));
  ASSERT_EQ(again.errors.size(), 1U);
  // The service's own error entry is kept in the response next to the index_exists code mapped for
  // it.
  EXPECT_EQ(again.errors[0].code, 4300U);
  // The index still exists; the flag turns that same answer into success for the caller.
  by_city.ignore_if_exists = true;
  EXPECT_EQ(run(db(), by_city).ctx.ec, ok);

  query_index_create_request by_name{};
  by_name.collection_name = "hovels";
  // Names the keyspace through the query context and leaves bucket_name and scope_name unset. The
  // index must still land in the same collection, which the listing of two below confirms.
  by_name.query_ctx.bucket_name_ = "default";
  by_name.query_ctx.scope_name_ = "ironworks";
  by_name.index_name = "by_name";
  by_name.fields = { "name" };
  by_name.deferred = true;
  ASSERT_EQ(run(db(), by_name).ctx.ec, ok);

  const auto listed = run(db(), on_hovels<query_index_get_all_request>());
  ASSERT_EQ(listed.ctx.ec, ok) << listed.ctx.http_body;
  ASSERT_EQ(listed.indexes.size(), 2U);
  EXPECT_EQ(listed.indexes[0].name, "by_city");
  EXPECT_EQ(listed.indexes[0].state, "deferred");
  EXPECT_EQ(listed.indexes[0].condition, "country = \"fr\"");
  EXPECT_EQ(listed.indexes[0].index_key, (std::vector<std::string>{ "`city`", "`address`.`zip`" }));
  EXPECT_EQ(listed.indexes[0].scope_name, "ironworks");
  // With just a bucket name the listing covers the bucket's own keyspace: it finds the primary
  // index and neither of the two on hovels.
  query_index_get_all_request whole{};
  whole.bucket_name = "default";
  const auto of_bucket = run(db(), whole);
  ASSERT_EQ(of_bucket.indexes.size(), 1U);
  EXPECT_TRUE(of_bucket.indexes[0].is_primary);
  EXPECT_EQ(of_bucket.indexes[0].collection_name, std::nullopt);

  // the build of the deferred ones: one listing, one build of both, one answer
  const auto before = statements().size();
  query_index_build_deferred_request build{};
  build.bucket_name = "default";
  build.scope_name = "ironworks";
  build.collection_name = "hovels";
  build.client_context_id = "build-all";
  const auto built = run(db(), build);
  ASSERT_EQ(built.ctx.ec, ok) << built.ctx.http_body;
  EXPECT_EQ(built.status, "success");
  EXPECT_EQ(built.ctx.client_context_id, "build-all");
  const auto texts = statements();
  ASSERT_EQ(texts.size(), before + 2);
  // rfind with position 0 can match only at the very start, so this tests for a prefix and leaves
  // the rest of the listing statement open.
  EXPECT_EQ(texts[before].rfind("SELECT RAW name FROM system:indexes", 0), 0U) << texts[before];
  // Both names go into a single statement, quoted and separated by a comma.
  EXPECT_EQ(texts[before + 1], "BUILD INDEX ON default:`default`.`ironworks`.`hovels` (`by_city`,`by_name`)");
  // both steps carry the compound's client context id, in the body and in the header
  const auto records = sent("query");
  // Uses the raw records because statements() keeps the text alone. The indexes line up with
  // texts, as both come from the same "query" filter in the same order.
  for (std::size_t i = before; i < before + 2; ++i) {
    EXPECT_EQ(nlohmann::json::parse(records.at(i).body).at("client_context_id"), "build-all");
    const auto header = std::find_if(records.at(i).headers.begin(), records.at(i).headers.end(), [](const auto& h) {
      return h.first == "client-context-id";
    });
    ASSERT_NE(header, records.at(i).headers.end());
    EXPECT_EQ(header->second, "build-all");
  }
  // Sends a listing of its own, which counts in the total checked below.
  EXPECT_TRUE(run(db(), on_hovels<query_index_get_all_deferred_request>()).index_names.empty());
  // nothing left to build: the listing alone
  EXPECT_EQ(run(db(), build).ctx.ec, ok);
  // Two statements from the first build, one from the deferred listing just above and one from the
  // second build's listing make four. A BUILD with no names would have made five.
  EXPECT_EQ(statements().size(), before + 4);

  auto drop = on_hovels<query_index_drop_request>();
  drop.index_name = "by_city";
  EXPECT_EQ(run(db(), drop).ctx.ec, ok);
  // Repeating the drop gives index_not_found, and with the ignore flag set below the same
  // situation counts as success.
  EXPECT_EQ(run(db(), drop).ctx.ec, errc::make_error_code(errc::common::index_not_found));
  drop.ignore_if_does_not_exist = true;
  EXPECT_EQ(run(db(), drop).ctx.ec, ok);
  query_index_drop_request drop_primary{};
  drop_primary.bucket_name = "default";
  // A primary index is dropped by this flag, without an index name.
  drop_primary.is_primary = true;
  EXPECT_EQ(run(db(), drop_primary).ctx.ec, ok);

  struct missing_case
  {
    std::string bucket;
    std::string scope;
    std::string collection;
    errc::common expected;
  };
  // Each row is right down to one level and wrong at the next: bucket, then scope, then
  // collection. The error must name the level that is missing.
  for (const auto& c : std::vector<missing_case>{
         { "nowhere", "", "", errc::common::bucket_not_found },
         { "default", "ghosts", "x", errc::common::scope_not_found },
         { "default", "ironworks", "ghosts", errc::common::collection_not_found },
       }) {
    SCOPED_TRACE(c.bucket + "." + c.scope + "." + c.collection);
    query_index_create_request r{};
    r.bucket_name = c.bucket;
    r.scope_name = c.scope;
    r.collection_name = c.collection;
    // A primary index needs no name and no fields, so the keyspace is the one thing that can be at
    // fault.
    r.is_primary = true;
    EXPECT_EQ(run(db(), r).ctx.ec, errc::make_error_code(c.expected));
  }
}

TEST_F(QueryIndexRoadTest, LimitsOfTheService)
{
  // With zero indexes allowed per scope the very first create is over the limit, so nothing has to
  // be created beforehand.
  test::http::control(*cluster_, "setQueryIndexBehaviour", { { "indexesPerScope", 0 } });
  auto ix = on_hovels<query_index_create_request>();
  ix.index_name = "ix";
  ix.fields = { "a" };
  const auto limited = run(db(), ix);
  EXPECT_EQ(limited.ctx.ec, errc::make_error_code(errc::common::quota_limited)) << limited.ctx.http_body;

  test::http::control(*cluster_, "setQueryIndexBehaviour", { { "rateLimited", true } });
  // The unchanged request now gets another code, so the two limits must be told apart by the
  // service's answer.
  EXPECT_EQ(run(db(), ix).ctx.ec, errc::make_error_code(errc::common::rate_limited));
  const auto before = statements().size();
  query_index_build_deferred_request build{};
  build.bucket_name = "default";
  const auto built = run(db(), build);
  EXPECT_EQ(built.ctx.ec, errc::make_error_code(errc::common::rate_limited));
  // The compound passes on the error code of its failed listing but carries no error entries of
  // its own.
  EXPECT_TRUE(built.errors.empty());
  EXPECT_EQ(statements().size(), before + 1) << "the failed listing ends it: no build";
}

TEST_F(QueryIndexRoadTest, AnInvalidKeyspaceAndAClosedClusterSendNothing)
{
  auto invalid = on_hovels<query_index_build_request>();
  // Leaves a scope without a collection, which does not name a keyspace, so the request is refused
  // before it is encoded.
  invalid.collection_name.clear();
  invalid.index_names = { "a" };
  const auto refused = run(db(), invalid);
  EXPECT_EQ(refused.ctx.ec, errc::make_error_code(errc::common::invalid_argument));
  EXPECT_TRUE(refused.ctx.method.empty());
  // the compound with a collection but no scope: the listing goes (and finds nothing in a scope
  // without a name), no build follows
  query_index_build_deferred_request build{};
  build.bucket_name = "default";
  build.collection_name = "hovels";
  const auto unscoped = run(db(), build);
  // Finding no deferred index is a success, not an error, so the caller gets ok without any build.
  EXPECT_EQ(unscoped.ctx.ec, ok);
  // The record starts empty for this test, so the one statement is the compound's listing and the
  // refused build added none.
  EXPECT_EQ(statements().size(), 1U);

  ASSERT_TRUE(runner_.close_and_wait());
  const auto before = statements().size();
  std::optional<query_index_build_deferred_response> answer;
  // Uses a callback in place of run() to show that the compound, too, answers within execute once
  // the cluster is closed, before its listing step is sent.
  db().execute(build, [&answer](query_index_build_deferred_response r) { answer = std::move(r); });
  ASSERT_TRUE(answer) << "answered before execute returned";
  EXPECT_EQ(answer->ctx.ec, errc::make_error_code(errc::network::cluster_closed));
  EXPECT_EQ(statements().size(), before);
}

// Before the first configuration a request waits with the default timeout of the options the
// cluster was opened with, for the query and the management service alike.
class CollectionsDeferredRoadTest : public test::cluster::cluster_suite<1>
{};

// No request here can be sent, so each one ends by its timeout, and the time taken shows which
// timeout applied.
TEST_F(CollectionsDeferredRoadTest, WaitingRequestsTakeTheOpeningTimeouts)
{
  auto& cluster = *cluster_;
  // A runner of its own, since this test must stay without a configuration and needs its own
  // options at opening.
  cluster_runner runner{};
  auto options = test::cluster::test_options();
  // all well before the held bootstrap gives up and fast fail answers the rest
  options.query_timeout = 150ms;
  options.management_timeout = 250ms;
  options.connect_timeout = 60s;
  options.bootstrap_timeout = 60s;
  // The open itself succeeds although no configuration can come from this port. Connection trouble
  // shows up later, in the requests that wait.
  ASSERT_EQ(
    runner.open(core::origin(
      test::http::credentials_of(cluster), "127.0.0.1", test::http::fixture_port(cluster, "neverAcceptPort"), options)),
    std::error_code{});
  struct timeout_case
  {
    std::string name;
    std::function<std::error_code()> run;
    std::chrono::milliseconds expected;
  };
  for (const auto& c : std::vector<timeout_case>{
         { "query index listing",
           [&] { return run(runner.cluster(), on_hovels<query_index_get_all_request>()).ctx.ec; },
           150ms },
         { "scope listing", [&] { return run(runner.cluster(), scopes_of("default")).ctx.ec; }, 250ms },
         { "its own timeout",
           [&] {
             auto r = on_hovels<query_index_get_all_deferred_request>();
             // A timeout on the request itself takes precedence over the 150 ms that the cluster
             // was opened with.
             r.timeout = 50ms;
             return run(runner.cluster(), r).ctx.ec;
           },
           50ms },
       }) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(c.run(), errc::make_error_code(errc::common::ambiguous_timeout));
    const auto took = std::chrono::steady_clock::now() - started;
    // The wait may end 20 ms early, to allow for timer and clock differences, and up to a second
    // late on a busy machine. For the 50 ms row that means from 30 ms to just under 1050 ms.
    EXPECT_GE(took, c.expected - 20ms);
    EXPECT_LT(took, c.expected + 1s);
  }
  // The expired requests were dropped while waiting: the test cluster saw no HTTP request at all,
  // whether for query or management.
  EXPECT_TRUE(cluster.http_requests().empty());
}
} // namespace
