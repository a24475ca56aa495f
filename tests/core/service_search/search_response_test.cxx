/*
 * Checks how replies of the search service become a search_response: rows, facets, counts, status
 * and error code. Replies come from an index defined on the test cluster, from failures the
 * cluster is told to produce, or from scripted HTTP bodies that reach shapes a well-behaved
 * service would not send. Collected replies are decoded into rows, while with a row callback the
 * hits go to the caller one by one and rows stays empty. A failed reply is expected as a code in
 * ctx.ec, with the parts decoded before the fault still in place.
 */
#include "service_fixture.hxx"

#include "core/error_codes.hxx"
#include "core/utils/json_streaming_lexer.hxx"

#include <atomic>
#include <string>
#include <variant>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test::service;
using core::operations::search_response;

class SearchResponseTest : public service_test
{
protected:
  void SetUp() override
  {
    // The base set-up runs before configure. No index is defined here, so a test that does not
    // script its reply has to define "idx" itself.
    service_test::SetUp();
    configure(service_config());
  }

  // A search of "idx" answered by a scripted reply.
  search_response answered(std::uint32_t status, const std::string& body)
  {
    // The rule is for a single request, so each call sets its own reply and consecutive calls in
    // one test do not mix. Its path is the unscoped one that search("idx") asks for; a request
    // with bucket and scope would go elsewhere.
    http::control(*cluster_,
                  "addHttpRule",
                  { { "service", "search" },
                    { "path", "/api/index/idx/query" },
                    { "times", 1 },
                    { "status", status },
                    { "body", body } });
    return run(search("idx"));
  }
};

TEST_F(SearchResponseTest, HitsAndFacetsOfTheIndex)
{
  // The first hit fills every member that is checked below and the second is an empty object,
  // which has to decode to defaults without an error.
  const auto hits = json::parse(R"([
    {"index":"idx_1","id":"a","score":2.5,
     "locations":{"name":{"ale":[{"pos":1,"start":0,"end":3,"array_positions":[1,2.0]}],
                          "bock":[{"pos":2,"start":4,"end":8}]},
                  "desc":{"x":[{"pos":7,"start":9,"end":10}]}},
     "fragments":{"name":["<mark>ale</mark>"],"desc":[]},
     "fields":{"abv":5},"explanation":{"value":1}},
    {}
  ])");
  // Some bounds are missing or of the wrong type on purpose: the range "any" has no min and a text
  // as max, and the date range "old" has a number as end.
  const auto facets = json::parse(R"({
    "types":{"field":"type","total":9,"missing":1,"other":2,"terms":[{"term":"ale","count":6}]},
    "abv":{"field":"abv","total":3,"missing":0,"other":0,
           "numeric_ranges":[{"name":"low","count":2,"min":5,"max":7.5},{"name":"any","count":1,"max":"x"}]},
    "brewed":{"field":"date","total":1,"missing":0,"other":0,
              "date_ranges":[{"name":"old","count":1,"start":"2001-01-01","end":7}]}
  })");
  http::control(
    *cluster_,
    "setSearchIndex",
    { { "name", "idx" },
      { "hits", hits },
      { "facets", facets },
      { "status", { { "total", 3 }, { "failed", 1 }, { "successful", 2 }, { "errors", { { "p1", "gone" } } } } },
      { "took", 77 },
      { "maxScore", 2.5 } });
  auto request = search("idx");
  request.client_context_id = "hits-1";
  const auto r = run(std::move(request));
  ASSERT_FALSE(r.ctx.ec) << r.ctx.ec.message();
  EXPECT_EQ(r.meta.client_context_id, "hits-1");
  EXPECT_EQ(r.meta.took, 77U);
  // This is the number of hits in the index, two, and not the total of 3 inside the status object.
  EXPECT_EQ(r.meta.total_hits, 2U);
  EXPECT_EQ(r.meta.max_score, 2.5);
  EXPECT_EQ(r.meta.failed, 1U);
  EXPECT_EQ(r.meta.successful, 2U);
  EXPECT_EQ(r.meta.errors, (std::map<std::string, std::string>{ { "p1", "gone" } }));
  EXPECT_EQ(r.ctx.index_name, "idx");
  EXPECT_EQ(r.ctx.query, R"({"match_all":{}})");
  EXPECT_EQ(r.ctx.http_status, 200U);

  ASSERT_EQ(r.rows.size(), 2U);
  const auto& a = r.rows[0];
  EXPECT_EQ(a.index, "idx_1");
  EXPECT_EQ(a.id, "a");
  EXPECT_EQ(a.score, 2.5);
  // fields in name order, then terms in name order, then array order
  ASSERT_EQ(a.locations.size(), 3U);
  // The nested locations are flattened into one list. The reply names "name" before "desc", yet
  // the order is desc/x, name/ale, name/bock.
  EXPECT_EQ(a.locations[0].field, "desc");
  EXPECT_EQ(a.locations[1].term, "ale");
  // The reply holds [1,2.0]: a whole number written with a fraction part is accepted as a
  // position.
  EXPECT_EQ(a.locations[1].array_positions, (std::vector<std::uint64_t>{ 1, 2 }));
  EXPECT_EQ(a.locations[2].term, "bock");
  EXPECT_EQ(a.locations[2].pos, 2U);
  EXPECT_EQ(a.locations[2].start, 4U);
  EXPECT_EQ(a.locations[2].end, 8U);
  // Positions that are absent leave the optional unset, which is not the same as an empty list.
  EXPECT_FALSE(a.locations[2].array_positions);
  EXPECT_EQ(a.fragments.at("name"), std::vector<std::string>{ "<mark>ale</mark>" });
  // An empty fragment list keeps its key; at() would throw if the field had been dropped.
  EXPECT_TRUE(a.fragments.at("desc").empty());
  // Fields and explanation are handed on as JSON text and not decoded, so the caller parses them.
  EXPECT_EQ(a.fields, R"({"abv":5})");
  EXPECT_EQ(a.explanation, R"({"value":1})");
  // a hit without anything has the defaults
  EXPECT_EQ(r.rows[1].index, "");
  EXPECT_EQ(r.rows[1].id, "");
  EXPECT_EQ(r.rows[1].score, 0);
  EXPECT_EQ(r.rows[1].fields, "");

  ASSERT_EQ(r.facets.size(), 3U);
  EXPECT_EQ(r.facets[0].name, "abv");
  ASSERT_EQ(r.facets[0].numeric_ranges.size(), 2U);
  // The bound keeps the kind of number it was sent as: 5 is held as an unsigned integer and 7.5 as
  // a double.
  EXPECT_EQ(r.facets[0].numeric_ranges[0].min, search_response::numeric_bound{ std::uint64_t{ 5 } });
  EXPECT_EQ(r.facets[0].numeric_ranges[0].max, search_response::numeric_bound{ 7.5 });
  // A missing bound and one of another type both end as monostate. A negative number is treated
  // differently: RepliesOfAnyShapeBecomeCodes expects a parsing failure for a min of -3.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r.facets[0].numeric_ranges[1].min));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r.facets[0].numeric_ranges[1].max));
  EXPECT_EQ(r.facets[1].name, "brewed");
  ASSERT_EQ(r.facets[1].date_ranges.size(), 1U);
  EXPECT_EQ(r.facets[1].date_ranges[0].start, "2001-01-01");
  // The number 7 is no date text, so the end stays unset and the rest of the range is kept.
  EXPECT_FALSE(r.facets[1].date_ranges[0].end);
  EXPECT_EQ(r.facets[2].name, "types");
  EXPECT_EQ(r.facets[2].field, "type");
  EXPECT_EQ(r.facets[2].total, 9U);
  EXPECT_EQ(r.facets[2].missing, 1U);
  EXPECT_EQ(r.facets[2].other, 2U);
  ASSERT_EQ(r.facets[2].terms.size(), 1U);
  EXPECT_EQ(r.facets[2].terms[0].term, "ale");
  EXPECT_EQ(r.facets[2].terms[0].count, 6U);
}

TEST_F(SearchResponseTest, AStatusTextOfOkEndsDecodingAnyOtherTextDoesNot)
{
  // Both replies share this tail, with one hit and one facet, and differ in the status text alone.
  // Its last brace closes the object that each prefix opens.
  const std::string rest = R"("took":5,"total_hits":1,"max_score":1,"hits":[{"id":"h"}],)"
                           R"("facets":{"f":{"field":"x","total":1,"missing":0,"other":0}}})";
  const auto ok = answered(200, R"({"status":"ok",)" + rest);
  ASSERT_FALSE(ok.ctx.ec);
  EXPECT_EQ(ok.status, "ok");
  EXPECT_EQ(ok.meta.took, 5U);
  EXPECT_EQ(ok.meta.total_hits, 1U);
  // The body does hold a hit and a facet, but "ok" ends decoding before them, after the counts
  // have been read.
  EXPECT_TRUE(ok.rows.empty());
  EXPECT_TRUE(ok.facets.empty());
  const auto other = answered(200, R"({"status":"fail",)" + rest);
  // With HTTP 200 even the text "fail" is no error; it is passed on in status and the hits are
  // decoded.
  ASSERT_FALSE(other.ctx.ec);
  EXPECT_EQ(other.status, "fail");
  EXPECT_EQ(other.rows.size(), 1U);
  EXPECT_EQ(other.facets.size(), 1U);
}

// The service's own texts, as the test cluster's search service sends them.
TEST_F(SearchResponseTest, ServiceErrorsByStatusAndText)
{
  struct error_case
  {
    const char* failure;
    std::error_code ec;
  };
  // The four rate limits share one code, while the index quota has its own. A limit or query error
  // with no code of its own falls back to internal_server_failure.
  const std::vector<error_case> cases{
    { "indexNotFound", errc::make_error_code(errc::common::index_not_found) },
    { "indexNotReady", errc::make_error_code(errc::search::index_not_ready) },
    { "consistencyMismatch", errc::make_error_code(errc::search::consistency_mismatch) },
    { "indexQuota", errc::make_error_code(errc::common::quota_limited) },
    { "badQuery", errc::make_error_code(errc::common::internal_server_failure) },
    { "concurrentRequests", errc::make_error_code(errc::common::rate_limited) },
    { "queriesPerMinute", errc::make_error_code(errc::common::rate_limited) },
    { "ingress", errc::make_error_code(errc::common::rate_limited) },
    { "egress", errc::make_error_code(errc::common::rate_limited) },
    { "otherLimit", errc::make_error_code(errc::common::internal_server_failure) },
    { "notFound", errc::make_error_code(errc::common::feature_not_available) },
  };
  http::control(*cluster_, "setSearchIndex", { { "name", "idx" } });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    // One failure is added before each search, so every row has to use up its own or the next row
    // would get the wrong reply.
    http::control(*cluster_, "addSearchFailure", { { "error", c.failure } });
    const auto r = run(search("idx"));
    EXPECT_EQ(r.ctx.ec, c.ec) << r.ctx.ec.message();
    EXPECT_EQ(r.status, "fail");
    EXPECT_FALSE(r.error.empty());
    // The error text must be a verbatim piece of the body, so that the caller sees the service's
    // own words.
    EXPECT_NE(r.ctx.http_body.find(r.error), std::string::npos);
  }
}

// Replies of every other shape: each becomes a code, none escapes as an exception.
TEST_F(SearchResponseTest, RepliesOfAnyShapeBecomeCodes)
{
  struct reply_case
  {
    const char* name;
    std::uint32_t status;
    std::string body;
    std::error_code ec;
  };
  // Parsing stands for a body that cannot be decoded. Internal is expected for 500 and 503
  // whatever their body says, and for a 200 whose status is a number.
  const auto parsing = errc::make_error_code(errc::common::parsing_failure);
  const auto internal = errc::make_error_code(errc::common::internal_server_failure);
  // These members are valid and come without the outer braces, so each case below adds one broken
  // part and the failure can only stem from that part.
  const std::string counts = R"("took":1,"total_hits":1,"max_score":0.5,"status":{"failed":0,"successful":1})";
  // In the first case "no planPIndexes" stands earlier in the text, yet index_not_found wins: the
  // order meant is that of the checks, not the position in the text. In the last case hits and
  // facets as a whole have the wrong type and are skipped, whereas a wrong type inside them is a
  // parsing failure.
  const std::vector<reply_case> cases{
    { "400 holding two texts: the first in order wins",
      400,
      R"({"status":"fail","error":"no planPIndexes for indexName, and index not found"})",
      errc::make_error_code(errc::common::index_not_found) },
    { "500 is not read", 500, "not json", internal },
    { "503 is not read", 503, R"({"status":"fail","error":"index not found"})", internal },
    { "200 that is no JSON", 200, "{\"took\":", parsing },
    { "200 that is no object", 200, "[1]", parsing },
    { "200 without took", 200, R"({"total_hits":1,"max_score":1,"status":"x"})", parsing },
    { "200 with a negative took", 200, R"({"took":-1,"total_hits":1,"max_score":1,"status":"x"})", parsing },
    { "200 with a text max_score", 200, R"({"took":1,"total_hits":1,"max_score":"1","status":"x"})", parsing },
    { "200 with a numeric status", 200, R"({"took":1,"total_hits":1,"max_score":1,"status":3})", internal },
    { "200 with a status object lacking successful",
      200,
      R"({"took":1,"total_hits":1,"max_score":1,"status":{"failed":0}})",
      parsing },
    { "200 with an error that is no text",
      200,
      R"({"took":1,"total_hits":1,"max_score":1,"status":{"failed":1,"successful":0,"errors":{"p":1}}})",
      parsing },
    { "a hit that is no object", 200, "{" + counts + R"(,"hits":[1]})", parsing },
    { "a location without pos",
      200,
      "{" + counts + R"(,"hits":[{"locations":{"f":{"t":[{"start":0,"end":1}]}}}]})",
      parsing },
    { "a locations field that is no object", 200, "{" + counts + R"(,"hits":[{"locations":{"f":[]}}]})", parsing },
    { "an array position that is no number",
      200,
      "{" + counts + R"(,"hits":[{"locations":{"f":{"t":[{"pos":0,"start":0,"end":1,"array_positions":["a"]}]}}}]})",
      parsing },
    { "a fragment list that is no array", 200, "{" + counts + R"(,"hits":[{"fragments":{"f":"x"}}]})", parsing },
    { "a fragment that is no text", 200, "{" + counts + R"(,"hits":[{"fragments":{"f":[1]}}]})", parsing },
    { "an id that is no text", 200, "{" + counts + R"(,"hits":[{"id":5}]})", parsing },
    { "a score that is no number", 200, "{" + counts + R"(,"hits":[{"score":"high"}]})", parsing },
    { "a facet without field", 200, "{" + counts + R"(,"facets":{"f":{"total":1,"missing":0,"other":0}}})", parsing },
    { "a facet that is no object", 200, "{" + counts + R"(,"facets":{"f":[]}})", parsing },
    { "a term without count",
      200,
      "{" + counts + R"(,"facets":{"f":{"field":"x","total":1,"missing":0,"other":0,"terms":[{"term":"a"}]}}})",
      parsing },
    { "a numeric range with a negative min",
      200,
      "{" + counts +
        R"(,"facets":{"f":{"field":"x","total":1,"missing":0,"other":0,"numeric_ranges":[{"name":"n","count":1,"min":-3}]}}})",
      parsing },
    { "a date range that is no object",
      200,
      "{" + counts + R"(,"facets":{"f":{"field":"x","total":1,"missing":0,"other":0,"date_ranges":[7]}}})",
      parsing },
    { "400 that is no JSON", 400, "<html>", parsing },
    { "400 without an error text", 400, R"({"status":"fail"})", parsing },
    { "400 whose error is no text", 400, R"({"status":"fail","error":{"msg":"index not found"}})", parsing },
    { "404 that is no JSON", 404, "page not found", parsing },
    { "404 without status", 404, R"({"error":"x"})", parsing },
    { "429 that is no JSON", 429, "slow down", parsing },
    { "optional members of other types are left out", 200, "{" + counts + R"(,"hits":{"a":1},"facets":[1]})", {} },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = answered(c.status, c.body);
    EXPECT_EQ(r.ctx.ec, c.ec) << r.ctx.ec.message();
    // The HTTP status is kept even when the body could not be decoded.
    EXPECT_EQ(r.ctx.http_status, c.status);
  }
}

TEST_F(SearchResponseTest, DecodingStopsAtTheFirstMalformedPart)
{
  const std::string counts = R"("took":1,"total_hits":3,"max_score":1,"status":{"failed":0,"successful":1})";
  // Hit "b" has a location without start and end. Hit "a" before it is kept, "b" is not added
  // half-filled, and neither "c" nor the facets, well-formed as they are, get decoded.
  const auto hits = answered(200,
                             "{" + counts +
                               R"(,"hits":[{"id":"a"},{"id":"b","locations":{"f":{"t":[{"pos":1}]}}},{"id":"c"}],)"
                               R"("facets":{"f":{"field":"x","total":1,"missing":0,"other":0}}})");
  EXPECT_EQ(hits.ctx.ec, errc::make_error_code(errc::common::parsing_failure));
  ASSERT_EQ(hits.rows.size(), 1U);
  EXPECT_EQ(hits.rows[0].id, "a");
  EXPECT_TRUE(hits.facets.empty());

  // Here the fault sits in facet "b", which lacks its counts. Hits are decoded before facets, so
  // both rows and facet "a" remain beside the error code.
  const auto facets = answered(200,
                               "{" + counts +
                                 R"(,"hits":[{"id":"a"},{"id":"b"}],)"
                                 R"("facets":{"a":{"field":"x","total":1,"missing":0,"other":0},"b":{"field":"y"}}})");
  EXPECT_EQ(facets.ctx.ec, errc::make_error_code(errc::common::parsing_failure));
  EXPECT_EQ(facets.rows.size(), 2U);
  ASSERT_EQ(facets.facets.size(), 1U);
  EXPECT_EQ(facets.facets[0].name, "a");
}

TEST_F(SearchResponseTest, StreamedHitsGoToTheCallbackInOrder)
{
  http::control(*cluster_,
                "setSearchIndex",
                { { "name", "idx" },
                  { "generate", { { "count", 3000 }, { "fieldBytes", 8 } } },
                  { "facets", { { "f", { { "field", "x" }, { "total", 1 }, { "missing", 0 }, { "other", 0 } } } } } });
  auto request = search("idx");
  // Asks for as many hits as the index generates, so that the whole set is streamed.
  request.size = 3000;
  // Shared ownership, because the callback moves away with the request while the test still reads
  // the ids after the run.
  auto ids = std::make_shared<std::vector<std::string>>();
  request.row_callback = [ids](std::string&& row) {
    // Each row is the complete JSON text of one hit, so it can be parsed alone.
    ids->push_back(json::parse(row).at("id").get<std::string>());
    return core::utils::json::stream_control::keep_going;
  };
  const auto r = run(std::move(request));
  ASSERT_FALSE(r.ctx.ec) << r.ctx.ec.message();
  EXPECT_TRUE(r.rows.empty());
  EXPECT_EQ(r.meta.total_hits, 3000U);
  // Facets are still decoded into the response when the hits go to the callback.
  EXPECT_EQ(r.facets.size(), 1U);
  // An ASSERT, since front() and back() below are undefined on an empty list.
  ASSERT_EQ(ids->size(), 3000U);
  EXPECT_EQ(ids->front(), "doc-0");
  EXPECT_EQ(ids->back(), "doc-2999");
}
} // namespace

namespace {
// A reply the row lexer cannot read reaches the caller as the lexer's error, with no rows and no
// exception out of the response path.
TEST_F(SearchResponseTest, AStreamedReplyTheLexerRefusesEndsWithItsError)
{
  struct stream_case
  {
    const char* name;
    std::string body;
  };
  const std::vector<stream_case> cases{
    { "a broken hit", R"({"took":1,"total_hits":2,"max_score":1,"status":"x","hits":[{"id":"a"},{"id":]})" },
    { "a document that is no object", R"([{"hits":[]}])" },
    { "a body that ends inside the hits",
      R"({"took":1,"total_hits":2,"max_score":1,"status":"x","hits":[{"id":"a"},)" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No path is given, so the rule is tied to the search service alone, again for one request.
    http::control(
      *cluster_, "addHttpRule", { { "service", "search" }, { "times", 1 }, { "status", 200 }, { "body", c.body } });
    auto request = search("idx");
    // Atomic, so the count holds even if the callback runs on another thread than the test.
    auto rows = std::make_shared<std::atomic<int>>(0);
    request.row_callback = [rows](std::string&&) {
      ++*rows;
      return core::utils::json::stream_control::keep_going;
    };
    const auto r = run(std::move(request));
    // Only the category is compared, so each body may fail with a different lexer error.
    EXPECT_EQ(r.ctx.ec.category(), errc::make_error_code(errc::streaming_json_lexer::generic).category())
      << r.ctx.ec.message();
    EXPECT_TRUE(r.rows.empty());
    // In the first and third bodies hit "a" is complete before the fault and may already have been
    // delivered; the second body has no hit to deliver.
    EXPECT_LE(rows->load(), 1);
  }
}
} // namespace
