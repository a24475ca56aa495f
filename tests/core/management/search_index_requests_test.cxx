// The search index requests without a network: what each one sends (method, path with its
// escaped names, headers, body), and the code and fields each makes of a (status, body) reply.

#include "management_encoder.hxx"

#include "core/error_codes.hxx"
#include "core/management/search_index_mapping.hxx"
#include "core/management/search_reply.hxx"
#include "core/operations/management/search_get_stats.hxx"
#include "core/operations/management/search_index_analyze_document.hxx"
#include "core/operations/management/search_index_control.hxx"
#include "core/operations/management/search_index_drop.hxx"
#include "core/operations/management/search_index_get.hxx"
#include "core/operations/management/search_index_get_all.hxx"
#include "core/operations/management/search_index_get_documents_count.hxx"
#include "core/operations/management/search_index_upsert.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::core::operations::management;
using tarnwick::core::management::search::maps_a_vector_field;
using test::management::reply;

// A default std::error_code converts to false. The gate test relies on this when it branches on
// the expected code, and the tables write ok wherever no error may come back.
const auto ok = std::error_code{};
const auto invalid = errc::make_error_code(errc::common::invalid_argument);
const auto parsing = errc::make_error_code(errc::common::parsing_failure);
const auto internal = errc::make_error_code(errc::common::internal_server_failure);
const auto feature = errc::make_error_code(errc::common::feature_not_available);
const auto not_found = errc::make_error_code(errc::common::index_not_found);
const auto exists = errc::make_error_code(errc::common::index_exists);
const auto quota = errc::make_error_code(errc::common::quota_limited);
const auto rate = errc::make_error_code(errc::common::rate_limited);
const auto not_ready = errc::make_error_code(errc::search::index_not_ready);
// Not the result of any reply in the tables. check_replies plants it in the context beforehand to
// see that make_response leaves it alone.
const auto timeout = errc::make_error_code(errc::common::ambiguous_timeout);

// Must list the headers in the order encode walks them, joined the same way, because expect_sent
// compares one whole string. Requests whose case leaves the headers out are expected to send none.
const std::string json_headers = "cache-control: no-cache, content-type: application/json";

// What one encode_to wrote, headers as "name: value" joined by ", ".
struct sent
{
  // The defaults let a case name just the leading members, and what it leaves out is still
  // compared. { ok, "GET", "/api/index" } thus demands no headers and no body, and { invalid }
  // demands that the method and path stayed empty too.
  std::error_code ec{};
  std::string method{};
  std::string path{};
  std::string headers{};
  std::string body{};
};

// Runs one request through the test encoder and flattens the result into a sent. The request is
// taken by value because it is moved into the encoder. With the default empty capability set, an
// upsert that maps a vector field comes back refused, so such cases must pass their capabilities.
template<typename Request>
sent
encode(Request request, const std::set<core::topology::cluster_capability>& capabilities = {})
{
  // the service's row of the command: span, counters, default timeout
  EXPECT_EQ(request.type, core::service_type::search);
  // A fresh encoder for each call keeps the capabilities and output of one case from reaching the
  // next. The capabilities must be in its config before encode runs, since the upsert consults
  // them there.
  test::management::encoder encoder{};
  encoder.config->cluster_capabilities = capabilities;
  auto [ec, encoded] = encoder.encode(std::move(request));
  std::string headers{};
  for (const auto& [name, value] : encoded.headers) {
    // The separator goes in front of each header but the first, so two headers give "a: 1, b: 2"
    // with nothing trailing.
    headers += (headers.empty() ? "" : ", ") + name + ": " + value;
  }
  return { ec, encoded.method, encoded.path, headers, encoded.body };
}

// Sets both names, overwriting what was there. std::nullopt means the name is absent, while an
// empty string is a name that is present and gets refused, so the two must not be swapped in a
// case.
template<typename Request>
Request
scoped(Request request, std::optional<std::string> bucket, std::optional<std::string> scope)
{
  request.bucket_name = std::move(bucket);
  request.scope_name = std::move(scope);
  return request;
}

// Request appears nowhere in the parameters, so callers have to spell it out, as in
// named<search_index_get_request>("i"). It fits the types with an index_name member; the upsert
// keeps its name inside index and goes through upsert_of.
template<typename Request>
Request
named(std::string name)
{
  Request request{};
  request.index_name = std::move(name);
  return request;
}

// Builds the smallest upsert the tests need. Left empty, params_json drops the "params" key from
// the body altogether, whereas the source type that is never set here still goes out as
// "sourceType":"".
search_index_upsert_request
upsert_of(std::string name, std::string params = {})
{
  search_index_upsert_request request{};
  request.index.name = std::move(name);
  request.index.type = "textscan-index";
  request.index.params_json = std::move(params);
  return request;
}

// Uses EXPECT rather than ASSERT, so one run shows each member that differs. When the code is
// wrong, its message is printed along with it.
void
expect_sent(const sent& got, const sent& expected)
{
  EXPECT_EQ(got.ec, expected.ec) << got.ec.message();
  EXPECT_EQ(got.method, expected.method);
  EXPECT_EQ(got.path, expected.path);
  EXPECT_EQ(got.headers, expected.headers);
  EXPECT_EQ(got.body, expected.body);
}

TEST(SearchIndexRequests, GoldenRequests)
{
  // The request is encoded through a function instead of being stored as a finished sent. It then
  // runs inside the loop's SCOPED_TRACE, and a failed service type check within encode is reported
  // under the name of its case.
  struct golden_case
  {
    std::string name;
    std::function<sent()> encode;
    sent expected;
  };
  // These requests need a member set beyond the name, so they are built ahead and copied into the
  // lambdas by [=]. The control flags start out false: the cases that use plain named<...>
  // therefore expect the opposite verbs, resume, unfreeze and disallow.
  search_index_analyze_document_request analyze = named<search_index_analyze_document_request>("i");
  analyze.encoded_document = R"({"text":"Hello world"})";
  auto ingest = named<search_index_control_ingest_request>("i");
  ingest.pause = true;
  auto freeze = named<search_index_control_plan_freeze_request>("i");
  freeze.freeze = true;
  auto allow = named<search_index_control_query_request>("i");
  allow.allow = true;
  // A scoped path needs both bucket and scope; with one of them alone, get all falls back to
  // /api/index. Names are percent-encoded one by one, so a slash inside a name cannot split the
  // path: "a/b ?c" becomes a%2Fb%20%3Fc. Dots are kept inside a longer name, as in x..y. The JSON
  // bodies are compared as text, so their keys must stay in the order name, params, sourceType,
  // type.
  const std::vector<golden_case> cases{
    { "upsert",
      [] { return encode(upsert_of("hovels", R"({"mapping":{}})")); },
      { ok,
        "PUT",
        "/api/index/hovels",
        json_headers,
        R"({"name":"hovels","params":{"mapping":{}},"sourceType":"","type":"textscan-index"})" } },
    { "upsert, scoped",
      [] { return encode(scoped(upsert_of("hovels"), "tundra", "ironworks")); },
      { ok,
        "PUT",
        "/api/bucket/tundra/scope/ironworks/index/hovels",
        json_headers,
        R"({"name":"hovels","sourceType":"","type":"textscan-index"})" } },
    { "get", [] { return encode(named<search_index_get_request>("hovels")); }, { ok, "GET", "/api/index/hovels" } },
    { "get, scoped, names escaped",
      [] { return encode(scoped(named<search_index_get_request>("a/b ?c"), "my/bucket", "a scope")); },
      { ok, "GET", "/api/bucket/my%2Fbucket/scope/a%20scope/index/a%2Fb%20%3Fc" } },
    { "get all", [] { return encode(search_index_get_all_request{}); }, { ok, "GET", "/api/index" } },
    { "get all, scoped",
      [] { return encode(scoped(search_index_get_all_request{}, "b;1", "s,2")); },
      { ok, "GET", "/api/bucket/b%3B1/scope/s%2C2/index" } },
    { "get all, a bucket without a scope",
      [] { return encode(scoped(search_index_get_all_request{}, "b", std::nullopt)); },
      { ok, "GET", "/api/index" } },
    { "get all, a scope without a bucket",
      [] { return encode(scoped(search_index_get_all_request{}, std::nullopt, "s")); },
      { ok, "GET", "/api/index" } },
    { "drop", [] { return encode(named<search_index_drop_request>("x..y")); }, { ok, "DELETE", "/api/index/x..y" } },
    { "drop, scoped",
      [] { return encode(scoped(named<search_index_drop_request>("i"), "b", "s")); },
      { ok, "DELETE", "/api/bucket/b/scope/s/index/i" } },
    { "ingest pause", [=] { return encode(ingest); }, { ok, "POST", "/api/index/i/ingestControl/pause" } },
    { "ingest resume",
      [] { return encode(named<search_index_control_ingest_request>("i")); },
      { ok, "POST", "/api/index/i/ingestControl/resume" } },
    { "plan freeze",
      [=] { return encode(scoped(freeze, "b", "s")); },
      { ok, "POST", "/api/bucket/b/scope/s/index/i/planFreezeControl/freeze" } },
    { "plan unfreeze",
      [] { return encode(named<search_index_control_plan_freeze_request>("i")); },
      { ok, "POST", "/api/index/i/planFreezeControl/unfreeze" } },
    { "query allow", [=] { return encode(allow); }, { ok, "POST", "/api/index/i/queryControl/allow" } },
    { "query disallow",
      [] { return encode(named<search_index_control_query_request>("i#1")); },
      { ok, "POST", "/api/index/i%231/queryControl/disallow" } },
    { "service stats", [] { return encode(search_get_stats_request{}); }, { ok, "GET", "/api/nsstats" } },
    { "index stats",
      [] { return encode(named<search_index_get_stats_request>("i/1")); },
      { ok, "GET", "/api/stats/index/i%2F1" } },
    { "count",
      [] { return encode(named<search_index_get_documents_count_request>("i")); },
      { ok, "GET", "/api/index/i/count" } },
    { "count, scoped",
      [] { return encode(scoped(named<search_index_get_documents_count_request>("i"), "b", "s")); },
      { ok, "GET", "/api/bucket/b/scope/s/index/i/count" } },
    { "analyze",
      [=] { return encode(analyze); },
      { ok, "POST", "/api/index/i/analyzeDoc", json_headers, R"({"text":"Hello world"})" } },
    { "analyze, an empty document goes as an empty body",
      [] { return encode(scoped(named<search_index_analyze_document_request>("i"), "b", "s")); },
      { ok, "POST", "/api/bucket/b/scope/s/index/i/analyzeDoc", json_headers, "" } },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_sent(c.encode(), c.expected);
  }
}

// An empty name, "." or "..", as index, bucket or scope, would address another resource: every
// type refuses it and writes nothing.
TEST(SearchIndexRequests, NamesThatWouldChangeThePathAreRefused)
{
  // The bad name is tried in one position at a time with good names in the others, so a refusal
  // can come from that position alone. The empty string as bucket also shows that an empty name is
  // not taken for a missing one, which would have given the global path.
  for (const std::string bad : { "", ".", ".." }) {
    SCOPED_TRACE("name \"" + bad + "\"");
    // The requests are encoded while this list is built, before the trace of the type is set. A
    // failure inside encode itself therefore shows the bad name but not which type was being
    // encoded.
    const std::vector<std::pair<std::string, sent>> refused{
      { "upsert", encode(upsert_of(bad)) },
      { "upsert, bucket", encode(scoped(upsert_of("i"), bad, "s")) },
      { "get", encode(named<search_index_get_request>(bad)) },
      { "get, scope", encode(scoped(named<search_index_get_request>("i"), "b", bad)) },
      { "get all, bucket", encode(scoped(search_index_get_all_request{}, bad, "s")) },
      { "drop", encode(named<search_index_drop_request>(bad)) },
      { "ingest", encode(named<search_index_control_ingest_request>(bad)) },
      { "plan freeze", encode(named<search_index_control_plan_freeze_request>(bad)) },
      { "query", encode(named<search_index_control_query_request>(bad)) },
      { "index stats", encode(named<search_index_get_stats_request>(bad)) },
      { "count", encode(named<search_index_get_documents_count_request>(bad)) },
      { "count, scope", encode(scoped(named<search_index_get_documents_count_request>("i"), "b", bad)) },
      { "analyze", encode(named<search_index_analyze_document_request>(bad)) },
    };
    for (const auto& [type, got] : refused) {
      SCOPED_TRACE(type);
      expect_sent(got, { invalid });
    }
  }
}

// The smallest mapping that counts as a vector index: mapping, types, a type, properties, a
// property, fields, and an entry whose type is "vector". The capability test below uses it as
// well, so changing its shape affects both.
const std::string vector_params =
  R"({"mapping":{"types":{"hovel":{"properties":{"embedding":{"fields":[{"type":"vector","dims":3}]}}}}}})";

TEST(SearchIndexRequests, VectorIndexesAreTold)
{
  // The code and the flag are separate answers: ok with false is a readable mapping without
  // vectors, and the refused shapes also expect false.
  struct vector_case
  {
    std::string params;
    std::error_code ec;
    bool vector;
  };
  // The search goes down through nested properties and past earlier types and fields that do not
  // match. "vector" and "vector_base64" count, compared exactly: "Vector", "vectors" and the
  // number 3 do not. A vector outside "types", as under fallback_mapping, is not counted.
  const std::vector<vector_case> cases{
    { "", ok, false },
    { vector_params, ok, true },
    { R"({"mapping":{"types":{"t":{"properties":{"a":{"properties":{"b":{"properties":{"c":{"fields":[{"type":"vector_base64"}]}}}}}}}}}})",
      ok,
      true },
    { R"({"mapping":{"types":{"a":{"properties":{"f":{"fields":[{"type":"text"}]}}},"b":{"properties":{"v":{"fields":[{"name":"v"},{"type":"vector"}]}}}}}})",
      ok,
      true },
    { R"({"mapping":{"types":{"t":{"properties":{"f":{"fields":[{"type":"Vector"},{"type":"vectors"},{"type":3}]}}}}}})",
      ok,
      false },
    { R"({"mapping":{"types":{"t":{"properties":{"f":{"fields":{"type":"vector"}}}}}}})", ok, false },
    { R"({"store":{}})", ok, false },
    { R"({"mapping":{}})", ok, false },
    { R"({"mapping":{"types":[]}})", ok, false },
    { R"({"mapping":{"types":{"t":{"enabled":true}}}})", ok, false },
    { R"({"mapping":{"types":{"t":{"properties":[1]}}}})", ok, false },
    { R"({"mapping":{"fallback_mapping":{"properties":{"v":{"fields":[{"type":"vector"}]}}}}})", ok, false },
    // shapes the service would not read
    { "[]", invalid, false },
    { R"({"mapping":[]})", invalid, false },
    { R"({"mapping":{"types":{"t":1}}})", invalid, false },
    { R"({"mapping":{"types":{"t":{"properties":{"f":"text"}}}}})", invalid, false },
    { R"({"mapping":{"types":{"t":{"properties":{"f":{"fields":[1]}}}}}})", invalid, false },
  };
  // An array or object in the wrong place is not always an error. "types" or "properties" as an
  // array and "fields" as an object read as no vector with ok, but a type, property or field entry
  // that is no object gives invalid, as does a mapping or a whole text that is an array.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    const auto [ec, vector] = maps_a_vector_field(c.params);
    EXPECT_EQ(ec, c.ec);
    EXPECT_EQ(vector, c.vector);
  }
  // Broken JSON leaves this function as an exception, not as a code, so a caller must catch it.
  // Empty params are different: the first case above expects ok for them. std::ignore drops the
  // result explicitly.
  EXPECT_THROW(std::ignore = maps_a_vector_field("{"), core::utils::json::parse_error);
}

// The capability test, as the dispatch runs it and again when the upsert is encoded.
TEST(SearchIndexRequests, UpsertOfAVectorIndexNeedsVectorSearch)
{
  using core::topology::cluster_capability;
  // The second set holds another capability, to show that it is vector_search that counts and not
  // merely a set that is not empty.
  const std::set<cluster_capability> with{ cluster_capability::vector_search };
  const std::set<cluster_capability> without{ cluster_capability::scoped_search_index };
  struct gate_case
  {
    // The name is more than a label here: the loop below picks its expectation by how it begins.
    std::string name;
    search_index_upsert_request request;
    std::set<cluster_capability> capabilities;
    std::error_code ec;
  };
  // check_capabilities looks at the index params but not at the source params, so this request
  // passes the gate with ok and then fails with parsing in the encoder. It is the one case where
  // the two steps give different answers.
  auto bad_source = upsert_of("i");
  bad_source.index.source_params_json = "{";
  const std::vector<gate_case> cases{
    { "a vector index with vector search", upsert_of("i", vector_params), with, ok },
    { "a vector index without", upsert_of("i", vector_params), without, feature },
    { "a vector index on no capabilities at all", upsert_of("i", vector_params), {}, feature },
    { "an index without vectors", upsert_of("i", R"({"mapping":{}})"), without, ok },
    { "params that are no JSON", upsert_of("i", "{\"mapping\""), with, parsing },
    { "a mapping of the wrong shape", upsert_of("i", R"({"mapping":"m"})"), with, invalid },
    { "source params that are no JSON: only the encoder sees them", bad_source, with, ok },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both steps are asked with the same capabilities. The request is const here and encode takes
    // a copy, so the gate cannot have altered what is encoded.
    EXPECT_EQ(c.request.check_capabilities(c.capabilities), c.ec);
    const auto got = encode(c.request, c.capabilities);
    // rfind with position 0 can match at the start alone, which makes this a "begins with" test.
    // Just the bad_source case has such a name. If it were renamed, its ok would lead to the last
    // branch, which expects a PUT, and the test would fail; another case named "source..." would
    // be held to parsing.
    if (c.name.rfind("source", 0) == 0) {
      expect_sent(got, { parsing });
    } else if (c.ec) {
      // The encoder must come to the same code as the gate and write nothing, so a request that
      // skipped the gate would still not be sent.
      expect_sent(got, { c.ec });
    } else {
      EXPECT_FALSE(got.ec) << got.ec.message();
      EXPECT_EQ(got.method, "PUT");
    }
  }
}

// One reply and what the type made of it.
struct outcome
{
  std::error_code ec{};
  // Response members by name, as text, so that one comparison serves response types with different
  // members. The names are those the test's own extractor chooses.
  std::map<std::string, std::string> fields{};
};

// The body is the raw reply text, which may be empty or no JSON at all; expected is what
// make_response has to make of it.
struct reply_case
{
  std::uint32_t status;
  std::string body;
  outcome expected;
};

// Feeds each reply to make_response and compares the code and the fields. The fields argument
// turns a response into a map from name to text; a member it does not put there goes unchecked.
// The same request serves all cases, so values taken over from it, such as an index name, are the
// same throughout.
template<typename Request, typename Fields>
void
check_replies(const Request& request, const std::vector<reply_case>& cases, Fields fields)
{
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    // The id is set before the call and looked for after it, to prove that the response carries
    // the context it was given and not a new one.
    core::http_error_context ctx{};
    ctx.client_context_id = "cid";
    const auto response = request.make_response(std::move(ctx), reply(c.status, c.body));
    EXPECT_EQ(response.ctx.ec, c.expected.ec) << response.ctx.ec.message();
    EXPECT_EQ(response.ctx.client_context_id, "cid");
    auto got = fields(response);
    // fields not named by the case must be empty
    for (auto it = got.begin(); it != got.end();) {
      // Drops an entry when it is empty and the case did not name it. An unexpected text survives
      // and breaks the comparison: if a 500 expecting { internal } had filled status with "fail",
      // got would hold that entry against an empty map. erase returns the next iterator, so the
      // loop must not advance a second time.
      it = (it->second.empty() && c.expected.fields.count(it->first) == 0) ? got.erase(it) : std::next(it);
    }
    EXPECT_EQ(got, c.expected.fields);
  }
  // The reply is a 200 with status "ok" on purpose. Nothing in it could produce a timeout, so that
  // code can only have come from the context passed in.
  core::http_error_context failed{};
  failed.ec = timeout;
  const auto passed = request.make_response(std::move(failed), reply(200, R"({"status":"ok"})"));
  EXPECT_EQ(passed.ctx.ec, timeout) << "an error of the exchange passes through";
}

// The refusals every type that reads its texts shares.
std::vector<reply_case>
common_refusals()
{
  // On a 200, "status" must be a string and exactly "ok"; another string is kept and gives
  // internal. A 400 needs both texts, and the phrase is looked for within "error", not in
  // "status"; one letter short is no match. A 404 gives feature whatever its error says, but must
  // still parse. The bodies of 500 and 403 leave no fields, and a 429 is told apart by its plain
  // text: limits exceeded is rate, a maximum number reached is quota.
  return {
    { 200, R"({"status":"fail"})", { internal, { { "status", "fail" } } } },
    { 200, R"({"status":"OK"})", { internal, { { "status", "OK" } } } },
    { 200, "not json", { parsing } },
    { 200, "", { parsing } },
    { 200, R"([])", { parsing } },
    { 200, R"({"status":1})", { parsing } },
    { 200, R"({})", { parsing } },
    { 400,
      R"({"status":"fail","error":"rest_index: err: index not found"})",
      { not_found, { { "status", "fail" }, { "error", "rest_index: err: index not found" } } } },
    { 400,
      R"({"status":"fail","error":"index not foun"})",
      { internal, { { "status", "fail" }, { "error", "index not foun" } } } },
    { 400, R"({"status":"fail","error":"bad"})", { internal, { { "status", "fail" }, { "error", "bad" } } } },
    { 400, R"({"status":"fail"})", { parsing } },
    { 400,
      R"({"status":"index not found","error":"x"})",
      { internal, { { "status", "index not found" }, { "error", "x" } } } },
    { 400, "index not found", { parsing } },
    { 404,
      R"({"status":"fail","error":"index not found"})",
      { feature, { { "status", "fail" }, { "error", "index not found" } } } },
    { 404, "page not found", { parsing } },
    { 500, R"({"status":"fail","error":"index not found"})", { internal } },
    { 429, "Limit(s) exceeded [num_concurrent_requests]", { rate } },
    { 429, "Maximum number of collections has been reached for scope", { quota } },
    { 403, "", { internal } },
  };
}

// Takes the first list by value and returns the extended copy, so the caller's list is left as it
// was.
std::vector<reply_case>
plus(std::vector<reply_case> cases, const std::vector<reply_case>& more)
{
  cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

TEST(SearchIndexReplies, Upsert)
{
  // Without a string "name" in a good reply, the response takes the name from the request, hence
  // "hovels"; a null uuid stays empty. The refusals do not name that field, so the fallback must
  // not happen on an error. If the error holds both phrases, not found wins over exists. "no
  // planPIndexes" has no code of its own here and stays internal.
  check_replies(
    upsert_of("hovels"),
    plus(
      common_refusals(),
      {
        { 200,
          R"({"status":"ok","name":"stored","uuid":"u1"})",
          { ok, { { "status", "ok" }, { "name", "stored" }, { "uuid", "u1" } } } },
        { 200, R"({"status":"ok"})", { ok, { { "status", "ok" }, { "name", "hovels" } } } },
        { 200, R"({"status":"ok","name":1,"uuid":null})", { ok, { { "status", "ok" }, { "name", "hovels" } } } },
        { 400,
          R"({"status":"fail","error":"cannot create index because an index with the same name already exists: hovels"})",
          { exists,
            { { "status", "fail" },
              { "error", "cannot create index because an index with the same name already exists: hovels" } } } },
        { 400,
          R"({"status":"fail","error":"num_fts_indexes (active + pending) >= limit"})",
          { quota, { { "status", "fail" }, { "error", "num_fts_indexes (active + pending) >= limit" } } } },
        { 400,
          R"({"status":"fail","error":"index with the same name already exists; index not found"})",
          { not_found,
            { { "status", "fail" }, { "error", "index with the same name already exists; index not found" } } } },
        { 400,
          R"({"status":"fail","error":"no planPIndexes for indexName"})",
          { internal, { { "status", "fail" }, { "error", "no planPIndexes for indexName" } } } },
      }),
    [](const search_index_upsert_response& r) {
      return std::map<std::string, std::string>{
        { "status", r.status }, { "name", r.name }, { "uuid", r.uuid }, { "error", r.error }
      };
    });
}

TEST(SearchIndexReplies, Get)
{
  // The params are parsed and written again with sorted keys, so {"b":1,"a":2} comes back as
  // {"a":2,"b":1}. A good status needs an indexDef object with its uuid; otherwise the result is
  // parsing and even the status stays empty. With status "fail" the definition is not taken over.
  // The "already exists" phrase means nothing to a get and gives internal.
  check_replies(
    named<search_index_get_request>("hovels"),
    plus(
      common_refusals(),
      {
        { 200,
          R"({"status":"ok","indexDef":{"uuid":"u","name":"hovels","type":"textscan-index","params":{"b":1,"a":2}}})",
          { ok, { { "status", "ok" }, { "name", "hovels" }, { "uuid", "u" }, { "params", R"({"a":2,"b":1})" } } } },
        { 200,
          R"({"status":"fail","indexDef":{"uuid":"u","name":"hovels","type":"t"}})",
          { internal, { { "status", "fail" } } } },
        { 200, R"({"status":"ok"})", { parsing } },
        { 200, R"({"status":"ok","indexDef":[]})", { parsing } },
        { 200, R"({"status":"ok","indexDef":{"name":"hovels","type":"t"}})", { parsing } },
        { 400,
          R"({"status":"fail","error":"index with the same name already exists"})",
          { internal, { { "status", "fail" }, { "error", "index with the same name already exists" } } } },
      }),
    [](const search_index_get_response& r) {
      return std::map<std::string, std::string>{ { "status", r.status },
                                                 { "error", r.error },
                                                 { "name", r.index.name },
                                                 { "uuid", r.index.uuid },
                                                 { "params", r.index.params_json } };
    });
}

TEST(SearchIndexReplies, GetAll)
{
  // Joins the names in the order the response holds them, so the cases check the order as well as
  // the content. No "error" entry is produced, so these cases say nothing about that text.
  const auto names = [](const search_index_get_all_response& r) {
    std::string joined{};
    for (const auto& i : r.indexes) {
      joined += (joined.empty() ? "" : ",") + i.name;
    }
    return std::map<std::string, std::string>{ { "status", r.status },
                                               { "impl_version", r.impl_version },
                                               { "names", joined } };
  };
  // Stops right before the value of "name", and each case appends the quoted name and the closing
  // brace. A definition thus has uuid and type unless a case writes its own.
  const std::string def = R"({"uuid":"u","type":"t","name":)";
  // The list comes out in byte order of the keys, capitals first: beta, Alpha, alpha gives
  // "Alpha,alpha,beta". The name is read from the definition, not from its key, as "named-apart"
  // under "k" shows. A missing or null indexDefs is an empty list, but an inner array or a
  // definition lacking fields is parsing. common_refusals does not fit here, since a 400 is
  // internal whatever its text.
  check_replies(
    search_index_get_all_request{},
    {
      { 200,
        R"({"status":"ok","indexDefs":{"implVersion":"5.7.0","indexDefs":{"beta":)" + def + R"("beta"},"Alpha":)" +
          def + R"("Alpha"},"alpha":)" + def + R"("alpha"}}}})",
        { ok, { { "status", "ok" }, { "impl_version", "5.7.0" }, { "names", "Alpha,alpha,beta" } } } },
      { 200,
        R"({"status":"ok","indexDefs":{"indexDefs":{"k":)" + def + R"("named-apart"}}}})",
        { ok, { { "status", "ok" }, { "names", "named-apart" } } } },
      { 200,
        R"({"status":"ok","indexDefs":{"implVersion":"5.7.0"}})",
        { ok, { { "status", "ok" }, { "impl_version", "5.7.0" } } } },
      { 200, R"({"status":"ok","indexDefs":{"implVersion":7,"indexDefs":{}}})", { ok, { { "status", "ok" } } } },
      { 200, R"({"status":"ok"})", { ok, { { "status", "ok" } } } },
      { 200, R"({"status":"ok","indexDefs":null})", { ok, { { "status", "ok" } } } },
      { 200, R"({"status":"ok","indexDefs":{"indexDefs":[]}})", { parsing } },
      { 200, R"({"status":"ok","indexDefs":{"indexDefs":{"a":{"name":"a"}}}})", { parsing } },
      { 200,
        R"({"status":"fail","indexDefs":{"indexDefs":{"k":)" + def + R"("x"}}}})",
        { internal, { { "status", "fail" } } } },
      { 200, "{", { parsing } },
      { 400, R"({"status":"fail","error":"index not found"})", { internal } },
      { 404, R"({"status":"fail","error":"index not found"})", { feature, { { "status", "fail" } } } },
      { 404, R"({"error":"x"})", { parsing } },
      { 500, "", { internal } },
      { 429, "Limit(s) exceeded", { rate } },
    },
    names);
}

TEST(SearchIndexReplies, DropAndControl)
{
  // The generic parameter lets one extractor serve the four response types below, each of which
  // has status and error.
  const auto texts = [](const auto& r) {
    return std::map<std::string, std::string>{ { "status", r.status }, { "error", r.error } };
  };
  // A "fail" on a 200 gives internal with the error left empty, even when the text says "index not
  // found": the phrase counts on a 400, not here. Extra members such as uuid are ignored.
  const auto cases =
    plus(common_refusals(),
         {
           { 200, R"({"status":"ok"})", { ok, { { "status", "ok" } } } },
           { 200, R"({"status":"ok","uuid":"u"})", { ok, { { "status", "ok" } } } },
           { 200, R"({"status":"fail","error":"index not found"})", { internal, { { "status", "fail" } } } },
           { 400,
             R"({"status":"fail","error":"index with the same name already exists"})",
             { internal, { { "status", "fail" }, { "error", "index with the same name already exists" } } } },
         });
  check_replies(named<search_index_drop_request>("i"), cases, texts);
  check_replies(named<search_index_control_ingest_request>("i"), cases, texts);
  check_replies(named<search_index_control_plan_freeze_request>("i"), cases, texts);
  check_replies(named<search_index_control_query_request>("i"), cases, texts);
}

TEST(SearchIndexReplies, Statistics)
{
  // The service statistics are handed over as the raw body, so an empty text or one that is no
  // JSON is still ok. Error bodies are not searched either: a 500 saying "index not found" is
  // internal, and a 404 is internal rather than feature.
  check_replies(search_get_stats_request{},
                {
                  { 200, R"({"num_bytes_used_ram":1})", { ok, { { "stats", R"({"num_bytes_used_ram":1})" } } } },
                  { 200, "", { ok } },
                  { 200, "not json", { ok, { { "stats", "not json" } } } },
                  { 404, "page not found", { internal } },
                  { 500, R"({"status":"fail","error":"index not found"})", { internal } },
                  { 429, "Limit(s) exceeded", { rate } },
                },
                [](const search_get_stats_response& r) {
                  return std::map<std::string, std::string>{ { "stats", r.stats } };
                });
  // The good body is again passed on unparsed, but here the errors are read, on 400 and on 500.
  // "index not found" is tested before "no planPIndexes for indexName", so a text with both gives
  // not_found. A 404 is not read and leaves no fields.
  check_replies(
    named<search_index_get_stats_request>("i"),
    {
      { 200, R"({"doc_count":3})", { ok, { { "stats", R"({"doc_count":3})" } } } },
      { 200, "not json", { ok, { { "stats", "not json" } } } },
      { 400,
        R"({"status":"fail","error":"index not found"})",
        { not_found, { { "status", "fail" }, { "error", "index not found" } } } },
      { 500,
        R"({"status":"fail","error":"rest: no planPIndexes for indexName"})",
        { not_ready, { { "status", "fail" }, { "error", "rest: no planPIndexes for indexName" } } } },
      { 500,
        R"({"status":"fail","error":"no planPIndexes for indexName, index not found"})",
        { not_found, { { "status", "fail" }, { "error", "no planPIndexes for indexName, index not found" } } } },
      { 500, R"({"status":"fail","error":"boom"})", { internal, { { "status", "fail" }, { "error", "boom" } } } },
      { 500, "boom", { parsing } },
      { 404, R"({"status":"fail","error":"index not found"})", { internal } },
      { 429, "Limit(s) exceeded", { rate } },
    },
    [](const search_index_get_stats_response& r) {
      return std::map<std::string, std::string>{ { "status", r.status }, { "error", r.error }, { "stats", r.stats } };
    });
}

// The count reads a 500 as it reads a 400.
TEST(SearchIndexReplies, DocumentsCount)
{
  // The shared 500 case expects internal with no fields, which contradicts a type that reads the
  // body of a 500. It is taken out before the type's own 500 cases are added.
  auto refusals = common_refusals();
  refusals.erase(std::remove_if(refusals.begin(), refusals.end(), [](const auto& c) { return c.status == 500; }),
                 refusals.end());
  // The count must be an unsigned integer: 18446744073709551615, the largest 64-bit value, is kept
  // exactly, while -1, 1.5, "3" and a missing count are parsing. With status "fail" the count is
  // not taken over, even if it is there.
  check_replies(
    named<search_index_get_documents_count_request>("i"),
    plus(refusals,
         {
           { 500,
             R"({"status":"fail","error":"index not found"})",
             { not_found, { { "status", "fail" }, { "error", "index not found" } } } },
           { 500, R"({"status":"fail","error":"boom"})", { internal, { { "status", "fail" }, { "error", "boom" } } } },
           { 500, "boom", { parsing } },
           { 200, R"({"status":"ok","count":0})", { ok, { { "status", "ok" }, { "count", "0" } } } },
           { 200,
             R"({"status":"ok","count":18446744073709551615})",
             { ok, { { "status", "ok" }, { "count", "18446744073709551615" } } } },
           { 200, R"({"status":"ok","count":-1})", { parsing } },
           { 200, R"({"status":"ok","count":1.5})", { parsing } },
           { 200, R"({"status":"ok","count":"3"})", { parsing } },
           { 200, R"({"status":"ok"})", { parsing } },
           { 200, R"({"status":"fail","count":3})", { internal, { { "status", "fail" } } } },
           { 400,
             R"({"status":"fail","error":"no planPIndexes for indexName"})",
             { not_ready, { { "status", "fail" }, { "error", "no planPIndexes for indexName" } } } },
         }),
    [](const search_index_get_documents_count_response& r) {
      // A number has no empty form, so a zero beside an error is shown as "" and check_replies can
      // drop it. On success a zero becomes "0" and has to be named by the case; a nonzero count
      // beside an error would show up and fail.
      return std::map<std::string, std::string>{ { "status", r.status },
                                                 { "error", r.error },
                                                 { "count", r.ctx.ec && r.count == 0 ? "" : std::to_string(r.count) } };
    });
}

TEST(SearchIndexReplies, AnalyzeDocument)
{
  // "analyzed" is written out again compactly with sorted keys. A null is kept as the text null,
  // but a missing member is parsing. On a 400, "no indexName:" is found in the raw body before any
  // parsing: plain text gives not_found, and the JSON form does too with status and error left
  // empty. A 500 with the same text is internal.
  check_replies(
    named<search_index_analyze_document_request>("i"),
    plus(common_refusals(),
         {
           { 200,
             R"({"status":"ok","analyzed":[{"b":1,"a":[1, 2]}]})",
             { ok, { { "status", "ok" }, { "analysis", R"([{"a":[1,2],"b":1}])" } } } },
           { 200, R"({"status":"ok","analyzed":null})", { ok, { { "status", "ok" }, { "analysis", "null" } } } },
           { 200, R"({"status":"ok"})", { parsing } },
           { 200, R"({"status":"fail","analyzed":[]})", { internal, { { "status", "fail" } } } },
           { 400, "rest_index: AnalyzeDoc, no indexName: i", { not_found } },
           { 400, R"({"status":"fail","error":"no indexName: i"})", { not_found } },
           { 400,
             R"({"status":"fail","error":"index with the same name already exists"})",
             { exists, { { "status", "fail" }, { "error", "index with the same name already exists" } } } },
           { 500, "no indexName: i", { internal } },
         }),
    [](const search_index_analyze_document_response& r) {
      return std::map<std::string, std::string>{ { "status", r.status },
                                                 { "error", r.error },
                                                 { "analysis", r.analysis } };
    });
}

TEST(SearchIndexReplies, ErrorFromBody)
{
  // std::nullopt says that the body names no known error, which differs from both ok and parsing.
  struct body_case
  {
    std::uint32_t status;
    std::string body;
    std::optional<std::error_code> expected;
  };
  // Bodies are searched on 400 and 500; on 404 and 200 the same phrases give nullopt. "no
  // indexName:" is found even in plain text, but the other phrases need a JSON object with a
  // string "error", and anything else is parsing. The quota phrase matches whatever follows ">=",
  // a number here and a word in the upsert case.
  const std::vector<body_case> cases{
    { 500, "plain: no indexName: x", not_found },
    { 400, R"({"error":"rest: index not found"})", not_found },
    { 400, R"({"error":"an index with the same name already exists"})", exists },
    { 500, R"({"error":"no planPIndexes for indexName"})", not_ready },
    { 400, R"({"error":"num_fts_indexes (active + pending) >= 20"})", quota },
    { 400, R"({"error":"something else"})", std::nullopt },
    { 400, R"({"error":1})", parsing },
    { 400, R"([])", parsing },
    { 400, "not json", parsing },
    { 404, "no indexName: x", std::nullopt },
    { 200, R"({"error":"index not found"})", std::nullopt },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    EXPECT_EQ(core::management::search_error_from_body(c.status, c.body), c.expected);
  }
}
} // namespace
