/*
 * Sends search requests through the client to the test cluster and compares what its search
 * service received: the JSON body, the path or, for refused requests, nothing. Each request
 * carries its own client context id, which is the key used afterwards to look up what arrived, so
 * ids must not repeat within a test. Bodies are compared once as parsed JSON, where member order
 * is ignored, and once as exact text, where it counts.
 */
#include "service_fixture.hxx"

#include "core/error_codes.hxx"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test::service;
using core::mutation_token;
using core::operations::search_request;

class SearchRequestTest : public service_test
{
protected:
  void SetUp() override
  {
    // The base set-up has to run before configure and before cluster_ is used; the index is
    // defined last, so "idx" exists for every test here.
    service_test::SetUp();
    configure(service_config());
    http::control(*cluster_, "setSearchIndex", { { "name", "idx" } });
  }

  // The body the search service received for the request.
  std::string sent_body(search_request request, const std::string& id)
  {
    // received() finds the request by this id. The id and the timeout set here overwrite whatever
    // the caller put in the request.
    request.client_context_id = id;
    // A fixed timeout keeps the body predictable: these 2000 ms are the "timeout":2000 under ctl
    // in the expected bodies.
    request.timeout = std::chrono::milliseconds(2000);
    auto response = run(std::move(request));
    EXPECT_FALSE(response.ctx.ec) << response.ctx.ec.message() << " " << response.ctx.http_body;
    const auto got = received("search", id);
    // Stops before the at() calls below, which throw on a null value. ADD_FAILURE is used because
    // the ASSERT macros only work in functions returning void.
    if (got.is_null()) {
      ADD_FAILURE() << "the service received nothing";
      return {};
    }
    EXPECT_EQ(got.at("method"), "POST");
    EXPECT_EQ(got.at("headers").at("content-type"), "application/json");
    // the context keeps what was sent
    EXPECT_EQ(response.ctx.parameters, got.at("body").get<std::string>());
    return got.at("body").get<std::string>();
  }
};

TEST_F(SearchRequestTest, TheBodyFollowsTheOptions)
{
  struct body_case
  {
    const char* name;
    search_request request;
    json expected;
  };
  const json query = json::parse(R"({"match_all":{}})");
  std::vector<body_case> cases;
  cases.push_back(
    { "index and query only", search("idx"), { { "ctl", { { "timeout", 2000 } } }, { "query", query } } });
  {
    // The inner token gives the partition uuid and sequence number, the outer one the partition,
    // so the first token becomes "5/1234": 10. In partition 6 the uuids stay apart: 77 keeps its
    // 3, while 1234 has 12 and 11 and keeps 12.
    auto r = search("idx");
    // two tokens of partition 5: the larger sequence number wins, whichever comes first
    r.mutation_tokens = { mutation_token{ mutation_token{ 1234, 10 }, 5, "default" },
                          mutation_token{ mutation_token{ 1234, 7 }, 5, "default" },
                          mutation_token{ mutation_token{ 77, 3 }, 6, "default" },
                          mutation_token{ mutation_token{ 1234, 12 }, 6, "default" },
                          mutation_token{ mutation_token{ 1234, 11 }, 6, "default" } };
    cases.push_back(
      { "consistency: one vector entry per partition and uuid, the largest sequence number",
        std::move(r),
        { { "ctl",
            { { "timeout", 2000 },
              { "consistency",
                { { "level", "at_plus" },
                  { "vectors", { { "idx", { { "5/1234", 10 }, { "6/77", 3 }, { "6/1234", 12 } } } } } } } } },
          { "query", query } } });
  }
  {
    // Here 7 comes before 10, so keeping the first token seen would fail. The case above has 10
    // before 7, so keeping the last one would fail there.
    auto r = search("idx");
    r.mutation_tokens = { mutation_token{ mutation_token{ 1234, 7 }, 5, "default" },
                          mutation_token{ mutation_token{ 1234, 10 }, 5, "default" } };
    cases.push_back(
      { "consistency: the same in the other order",
        std::move(r),
        { { "ctl",
            { { "timeout", 2000 },
              { "consistency", { { "level", "at_plus" }, { "vectors", { { "idx", { { "5/1234", 10 } } } } } } } } },
          { "query", query } } });
  }
  {
    auto r = search("idx");
    r.knn_operator = core::search_knn_operator::op_and;
    // The first case leaves size unset and expects no size member, so 0 must be told apart from
    // unset.
    r.size = 0;
    r.highlight_fields = { "name", "desc" };
    cases.push_back({ "an operator without knn sends neither; size 0 is sent; fields without a style",
                      std::move(r),
                      { { "ctl", { { "timeout", 2000 } } },
                        { "query", query },
                        { "size", 0 },
                        { "highlight", { { "fields", { "name", "desc" } } } } } });
  }
  {
    auto r = search("idx");
    r.knn = core::json_string{ R"([{"field":"v","k":3,"vector":[0.5,1]}])" };
    r.knn_operator = core::search_knn_operator::op_or;
    r.highlight_style = core::search_highlight_style::ansi;
    r.score_none = true;
    r.include_locations = true;
    // An explicit false is expected in the body, while the cases that leave show_request unset
    // expect no such member.
    r.show_request = false;
    r.explain = true;
    r.from = 20;
    cases.push_back({ "knn with its operator, a style without fields, score, locations, flags and paging",
                      std::move(r),
                      { { "ctl", { { "timeout", 2000 } } },
                        { "query", query },
                        { "knn", json::parse(R"([{"field":"v","k":3,"vector":[0.5,1]}])") },
                        { "knn_operator", "or" },
                        { "highlight", { { "style", "ansi" } } },
                        { "score", "none" },
                        { "includeLocations", true },
                        { "showrequest", false },
                        { "explain", true },
                        { "from", 20 } } });
  }
  {
    auto r = search("idx");
    // Each sort entry is itself JSON text, so a plain name needs its own quotes inside the string.
    // The bare -_score is one of the refused requests further down.
    r.sort = { R"("-_score")", R"({"by":"field","field":"abv"})" };
    r.facets = { { "types", R"({"field":"type","size":3})" }, { "abv", R"({"field":"abv","size":1})" } };
    r.fields = { "name" };
    r.collections = { "baits", "boathouse" };
    cases.push_back(
      { "sort in list order, facets, fields and collections",
        std::move(r),
        { { "ctl", { { "timeout", 2000 } } },
          { "query", query },
          { "sort", json::parse(R"(["-_score",{"by":"field","field":"abv"}])") },
          { "facets",
            { { "types", { { "field", "type" }, { "size", 3 } } }, { "abv", { { "field", "abv" }, { "size", 1 } } } } },
          { "fields", { "name" } },
          { "collections", { "baits", "boathouse" } } } });
  }
  {
    // By themselves the token would give a consistency entry "3/1": 2 and sent_body a timeout of
    // 2000. Neither may survive the raw ctl, so the expected ctl holds just the 99. The other raw
    // member is added beside the query.
    auto r = search("idx");
    r.mutation_tokens = { mutation_token{ mutation_token{ 1, 2 }, 3, "default" } };
    r.raw = { { "ctl", core::json_string{ R"({"timeout":99})" } }, { "x-extra", core::json_string{ "[1]" } } };
    cases.push_back({ "a raw ctl replaces the whole ctl, consistency included",
                      std::move(r),
                      { { "ctl", { { "timeout", 99 } } }, { "query", query }, { "x-extra", { 1 } } } });
  }
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter makes the ids body-0, body-1 and so on, so each lookup finds its own request.
    const auto body = sent_body(std::move(c.request), "body-" + std::to_string(n++));
    EXPECT_EQ(json::parse(body), c.expected) << body;
  }
}

// Member order is byte order of the names at every level, raw members included.
TEST_F(SearchRequestTest, TheBodyIsCompactAndSorted)
{
  auto r = search("idx", R"({"match":"x"})");
  r.collections = { "c" };
  r.mutation_tokens = { mutation_token{ mutation_token{ 9, 4 }, 2, "default" } };
  r.explain = false;
  // Given with size before field, and expected back with field before size: the facet's JSON text
  // is reordered too, not copied as it stands.
  r.facets = { { "f", R"({"size":1,"field":"a"})" } };
  r.fields = { "n" };
  r.from = 1;
  r.highlight_style = core::search_highlight_style::html;
  r.highlight_fields = { "n" };
  r.include_locations = true;
  r.knn = core::json_string{ R"([{"k":1}])" };
  r.knn_operator = core::search_knn_operator::op_and;
  r.score_none = true;
  r.show_request = true;
  r.size = 5;
  r.sort = { R"("a")" };
  // A raw member takes its sorted place, here ahead of collections, instead of being appended at
  // the end.
  r.raw = { { "aaa", core::json_string{ "true" } } };
  EXPECT_EQ(sent_body(std::move(r), "sorted"),
            R"({"aaa":true,"collections":["c"],"ctl":{"consistency":{"level":"at_plus","vectors":{"idx":{"2/9":4}}},)"
            R"("timeout":2000},"explain":false,"facets":{"f":{"field":"a","size":1}},"fields":["n"],"from":1,)"
            R"("highlight":{"fields":["n"],"style":"html"},"includeLocations":true,"knn":[{"k":1}],)"
            R"("knn_operator":"and","query":{"match":"x"},"score":"none","showrequest":true,"size":5,"sort":["a"]})");
}

TEST_F(SearchRequestTest, ThePathNamesTheIndexAndItsScope)
{
  struct path_case
  {
    const char* name;
    std::string index;
    std::optional<std::string> bucket;
    std::optional<std::string> scope;
    std::string path;
  };
  // The scoped path needs both bucket and scope. Names are escaped because a bare slash would add
  // a path segment and a bare question mark would start the query string: a/b?c has to arrive as
  // a%2Fb%3Fc.
  const std::vector<path_case> cases{
    { "unscoped", "idx", std::nullopt, std::nullopt, "/api/index/idx/query" },
    { "a bucket alone is not a scope", "idx", "default", std::nullopt, "/api/index/idx/query" },
    { "a scope alone is not a scope either", "idx", std::nullopt, "s1", "/api/index/idx/query" },
    { "bucket and scope", "idx", "default", "s1", "/api/bucket/default/scope/s1/index/idx/query" },
    { "a slash and a question mark are escaped", "a/b?c", std::nullopt, std::nullopt, "/api/index/a%2Fb%3Fc/query" },
    { "letters, digits, hyphens, full stops and underscores are not",
      "Idx-2.v_1",
      std::nullopt,
      std::nullopt,
      "/api/index/Idx-2.v_1/query" },
    { "every scoped name is one segment", "i", "b/x", "s?", "/api/bucket/b%2Fx/scope/s%3F/index/i/query" },
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = search(c.index);
    r.bucket_name = c.bucket;
    r.scope_name = c.scope;
    const auto id = "path-" + std::to_string(n++);
    r.client_context_id = id;
    // The response is ignored on purpose: the set-up defines only "idx", so the other names need
    // not succeed, and the path alone is checked.
    run(std::move(r));
    const auto got = received("search", id);
    ASSERT_FALSE(got.is_null());
    EXPECT_EQ(got.at("path"), c.path);
  }
}

// A request the service could be misled by is never sent: answered with invalid_argument.
TEST_F(SearchRequestTest, RefusedRequestsSendNothing)
{
  struct refusal
  {
    const char* name;
    search_request request;
  };
  std::vector<refusal> cases;
  // Full stops are not escaped, so these names would reach the path as dot segments, which URL
  // normalisation resolves: /api/index/../query turns into /api/query.
  cases.push_back({ "index name \".\"", search(".") });
  cases.push_back({ "index name \"..\"", search("..") });
  cases.push_back({ "an empty index name", search("") });
  {
    // Both names are set because a bucket without a scope never gets into the path, and then its
    // name would not matter.
    auto r = search("idx");
    r.bucket_name = "..";
    r.scope_name = "s";
    cases.push_back({ "bucket name \"..\"", std::move(r) });
  }
  {
    auto r = search("idx");
    r.bucket_name = "b";
    r.scope_name = ".";
    cases.push_back({ "scope name \".\"", std::move(r) });
  }
  cases.push_back({ "a query that is no JSON", search("idx", "{") });
  cases.push_back({ "an empty query", search("idx", "") });
  {
    auto r = search("idx");
    // This is a default-constructed json_string, whereas the case above holds an empty text; both
    // have to be refused.
    r.query = core::json_string{};
    cases.push_back({ "no query at all", std::move(r) });
  }
  {
    auto r = search("idx");
    r.knn = core::json_string{ "[1," };
    cases.push_back({ "a knn that is no JSON", std::move(r) });
  }
  {
    auto r = search("idx");
    r.sort = { "-_score" };
    cases.push_back({ "a sort entry that is no JSON", std::move(r) });
  }
  {
    auto r = search("idx");
    r.facets = { { "f", "{field}" } };
    cases.push_back({ "a facet that is no JSON", std::move(r) });
  }
  {
    auto r = search("idx");
    r.raw = { { "x", core::json_string{ "nope" } } };
    cases.push_back({ "a raw value that is no JSON", std::move(r) });
  }
  expect_refused(cases, "search");
}
} // namespace
