/*
 * Sends document view queries through the session manager to a one-node cluster and checks both
 * directions: the request the views service recorded, and the response made from its reply. The
 * fixture configures the node and installs the same view under a development and a production
 * design document. The tests build a request with view(), send it with run(), and look up what the
 * service got by client context id, so an id has to be unique within a test. Where a reply shape
 * has to be forced, answered() scripts the service's next reply before it sends the query.
 */
#include "service_fixture.hxx"

#include "core/error_codes.hxx"
#include "core/utils/json_streaming_lexer.hxx"

#include <memory>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test::service;
using core::operations::document_view_request;
using core::operations::document_view_response;

class ViewQueryTest : public service_test
{
protected:
  void SetUp() override
  {
    service_test::SetUp();
    configure(service_config());
    // The rows cover a string and an array key, and a number, an object and a null as values. The
    // third has no id, which RowsOfTheView expects to read back as unset.
    const json rows = json::parse(R"([{"id":"a","key":"ale","value":1},{"id":"b","key":["bock",2],"value":{"v":2}},
                                      {"key":"cider","value":null}])");
    // A request for "baits" goes to "dev_baits" unless its namespace is production, when the name
    // is used as it stands. Both are installed so that either finds the view.
    for (const char* name : { "dev_baits", "baits" }) {
      http::control(
        *cluster_,
        "setViewDesignDocument",
        { { "bucket", "default" }, { "name", name }, { "views", { { "by_name", { { "rows", rows } } } } } });
    }
  }

  // A view query answered by a scripted reply.
  document_view_response answered(std::uint32_t status, const std::string& body)
  {
    // The rule covers one request, so it is added right before the query it is meant for; an
    // unused rule would answer a later one.
    http::control(
      *cluster_, "addHttpRule", { { "service", "views" }, { "times", 1 }, { "status", status }, { "body", body } });
    return run(view("baits", "by_name"));
  }
};

TEST_F(ViewQueryTest, TheQueryStringFollowsTheOptionsInItsFixedOrder)
{
  struct query_case
  {
    const char* name;
    document_view_request request;
    // Compared as a whole with the recorded path, so it fixes the order and escaping of the
    // entries, and the "?" that stays when there are none.
    std::string target;
    std::string body;
  };
  std::vector<query_case> cases;
  cases.push_back(
    { "no options, development", view("baits", "by_name"), "/default/_design/dev_baits/_view/by_name?", "{}" });
  {
    auto r = view("baits", "by_name");
    r.name_space = core::design_document_namespace::production;
    cases.push_back({ "no options, production", std::move(r), "/default/_design/baits/_view/by_name?", "{}" });
  }
  {
    // The assignments run backwards through the expected string, which makes it plain that the
    // order comes from the encoder.
    auto r = view("baits", "by_name");
    // The value of "aa" is already encoded and has to go out untouched; encoding it again would
    // give %2522x%2522.
    r.raw = { { "zz", "1" }, { "aa", "%22x%22" } };
    r.on_error = core::view_on_error::stop;
    r.order = core::view_sort_order::descending;
    r.full_set = false;
    r.group_level = 2;
    r.group = true;
    r.reduce = false;
    r.inclusive_end = true;
    r.end_key_doc_id = "doc 9";
    r.start_key_doc_id = "doc/1";
    r.end_key = R"("z")";
    // Query values use lowercase hex: [ becomes %5b, the quotes %22, the comma %2c and ] %5d,
    // which gives %5b%22a%22%2c1%5d.
    r.start_key = R"(["a",1])";
    r.key = R"("k")";
    r.consistency = core::view_scan_consistency::update_after;
    r.skip = 3;
    r.limit = 10;
    r.debug = true;
    cases.push_back(
      { "every option: debug first, raw entries last in name order and unencoded",
        std::move(r),
        "/default/_design/dev_baits/_view/by_name?debug=true&limit=10&skip=3&stale=update_after&key=%22k%22&"
        "start_key=%5b%22a%22%2c1%5d&end_key=%22z%22&start_key_doc_id=doc%2f1&end_key_doc_id=doc+9&"
        "inclusive_end=true&reduce=false&group=true&group_level=2&full_set=false&descending=true&on_error=stop&"
        "aa=%22x%22&zz=1",
        "{}" });
  }
  {
    auto r = view("baits", "by_name");
    // This text is not valid JSON and is still sent: a single key is encoded without being parsed,
    // whereas an entry of keys that is no JSON refuses the request.
    r.key = "\"a b\",\n-";
    cases.push_back({ "form encoding of a key: space, quote, comma, line feed",
                      std::move(r),
                      "/default/_design/dev_baits/_view/by_name?key=%22a+b%22%2c%0a-",
                      "{}" });
  }
  {
    auto r = view("baits", "by_name");
    // The three enumerators are spelled differently on the wire: not_bounded is "ok", ascending is
    // descending=false and resume is "continue".
    r.consistency = core::view_scan_consistency::not_bounded;
    r.order = core::view_sort_order::ascending;
    r.on_error = core::view_on_error::resume;
    cases.push_back({ "the other spellings",
                      std::move(r),
                      "/default/_design/dev_baits/_view/by_name?stale=ok&descending=false&on_error=continue",
                      "{}" });
  }
  {
    auto r = view("baits", "by_name");
    r.consistency = core::view_scan_consistency::request_plus;
    // The entries are JSON texts and are placed in the array as values, so ["bock",2] arrives as a
    // nested array and not as a string.
    r.keys = { R"("ale")", R"(["bock",2])" };
    cases.push_back({ "keys go in the body, not the query string",
                      std::move(r),
                      "/default/_design/dev_baits/_view/by_name?stale=false",
                      R"({"keys":["ale",["bock",2]]})" });
  }
  {
    // Path segments are escaped differently from query values: a space is %20 rather than "+", and
    // hex digits are uppercase. The slash in "my/doc" must become %2F, or it would split the name
    // into two segments.
    auto r = view("my/doc", "by/name");
    r.bucket_name = "de fault";
    cases.push_back({ "each name is one escaped path segment",
                      std::move(r),
                      "/de%20fault/_design/dev_my%2Fdoc/_view/by%2Fname?",
                      "{}" });
  }
  int n = 0;
  // Only the request and the context are judged here. The response code is left out because the
  // last case names a bucket and a document that SetUp does not install.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = "view-" + std::to_string(n++);
    c.request.client_context_id = id;
    const auto response = run(std::move(c.request));
    const auto got = received("views", id);
    // Has to stop the test, since at() on a null json throws.
    ASSERT_FALSE(got.is_null());
    EXPECT_EQ(got.at("method"), "POST");
    EXPECT_EQ(got.at("path"), c.target);
    EXPECT_EQ(got.at("body"), c.body);
    EXPECT_EQ(got.at("headers").at("content-type"), "application/json");
    // the context shows the entries that were sent
    const auto query = c.target.substr(c.target.find('?') + 1);
    // For a target that ends in "?" the expected query is empty, and so must be the list of
    // entries.
    std::string joined{};
    for (const auto& entry : response.ctx.query_string) {
      joined += (joined.empty() ? "" : "&") + entry;
    }
    EXPECT_EQ(joined, query);
  }
}

// expect_refused gives the requests ids of their own, then expects invalid_argument and no record
// of the id at the service.
TEST_F(ViewQueryTest, RefusedRequestsSendNothing)
{
  struct refusal
  {
    const char* name;
    document_view_request request;
  };
  std::vector<refusal> cases;
  cases.push_back({ "view name \"..\"", view("baits", "..") });
  cases.push_back({ "view name \".\"", view("baits", ".") });
  {
    // In production the name goes out without a prefix, so ".." would be a path segment by itself
    // and change which resource is addressed.
    auto r = view("..", "by_name");
    r.name_space = core::design_document_namespace::production;
    cases.push_back({ "design document \"..\"", std::move(r) });
  }
  // With the development prefix the segment would be "dev_.", which is no dot segment. The refusal
  // therefore depends on the name as the caller gave it.
  cases.push_back({ "design document \".\" even with its prefix", view(".", "by_name") });
  {
    auto r = view("baits", "by_name");
    r.bucket_name = "..";
    cases.push_back({ "bucket \"..\"", std::move(r) });
  }
  cases.push_back({ "an empty view name", view("baits", "") });
  {
    auto r = view("baits", "by_name");
    // Raw entries are not encoded, so they are refused instead: a space would end the target
    // within the HTTP request line.
    r.raw = { { "x", "a b" } };
    cases.push_back({ "a raw value holding a space", std::move(r) });
  }
  {
    auto r = view("baits", "by_name");
    // Let through as it is, the CR LF would end the request line and make "Host: elsewhere" a
    // header of its own.
    r.raw = { { "x", "a\r\nHost: elsewhere" } };
    cases.push_back({ "a raw value holding CR LF", std::move(r) });
  }
  {
    auto r = view("baits", "by_name");
    r.raw = { { "x\t", "1" } };
    cases.push_back({ "a raw name holding a tab", std::move(r) });
  }
  {
    auto r = view("baits", "by_name");
    // DEL is 127, above the printable ASCII characters, so a check for codes up to the space would
    // not catch it.
    r.raw = { { "x", std::string{ "a\x7f" } } };
    cases.push_back({ "a raw value holding DEL", std::move(r) });
  }
  {
    auto r = view("baits", "by_name");
    // Entries the caller has already put in query_string are held to the same rule as raw ones.
    r.query_string = { "pre set" };
    cases.push_back({ "a caller's own entry holding a space", std::move(r) });
  }
  {
    auto r = view("baits", "by_name");
    // The second entry lacks quotes of its own. One bad key refuses the whole request, although
    // the first is valid.
    r.keys = { R"("ale")", "ale" };
    cases.push_back({ "a key that is no JSON", std::move(r) });
  }
  expect_refused(cases, "views");
}

TEST_F(ViewQueryTest, RowsOfTheView)
{
  auto r = view("baits", "by_name");
  // With debug set, the reply carries debug_info, whose "query" repeats the target that the
  // service saw.
  r.debug = true;
  r.client_context_id = "rows";
  const auto response = run(std::move(r));
  ASSERT_FALSE(response.ctx.ec) << response.ctx.ec.message() << " " << response.ctx.http_body;
  EXPECT_EQ(response.meta.total_rows, 3U);
  ASSERT_TRUE(response.meta.debug_info);
  EXPECT_EQ(json::parse(*response.meta.debug_info).at("query"), "/default/_design/dev_baits/_view/by_name?debug=true");
  ASSERT_EQ(response.rows.size(), 3U);
  EXPECT_EQ(response.rows[0].id, "a");
  // Keys and values are kept as JSON text, so a string keeps its quotes and null is the text
  // "null", while the id is the plain string.
  EXPECT_EQ(response.rows[0].key, R"("ale")");
  EXPECT_EQ(response.rows[0].value, "1");
  EXPECT_EQ(response.rows[1].key, R"(["bock",2])");
  EXPECT_EQ(response.rows[1].value, R"({"v":2})");
  EXPECT_FALSE(response.rows[2].id);
  EXPECT_EQ(response.rows[2].value, "null");
  // The context holds the name as the caller gave it; the "dev_" prefix shows up in the path
  // alone.
  EXPECT_EQ(response.ctx.design_document_name, "baits");
  EXPECT_EQ(response.ctx.view_name, "by_name");
  EXPECT_EQ(response.ctx.client_context_id, "rows");
  EXPECT_EQ(response.ctx.http_status, 200U);
  EXPECT_EQ(response.ctx.path, "/default/_design/dev_baits/_view/by_name?debug=true");
  EXPECT_EQ(response.ctx.method, "POST");
  EXPECT_FALSE(response.error);
}

TEST_F(ViewQueryTest, StreamedRowsGoToTheCallback)
{
  auto r = view("baits", "by_name");
  auto rows = std::make_shared<std::vector<std::string>>();
  // The lambda shares ownership of the vector, because the request that carries it is moved into
  // run(). A row arrives as the JSON text of the whole row object, id included.
  r.row_callback = [rows](std::string&& row) {
    rows->push_back(std::move(row));
    return core::utils::json::stream_control::keep_going;
  };
  const auto response = run(std::move(r));
  ASSERT_FALSE(response.ctx.ec) << response.ctx.ec.message();
  // Rows handed to the callback are not collected in the response as well, but the metadata still
  // is.
  EXPECT_TRUE(response.rows.empty());
  EXPECT_EQ(response.meta.total_rows, 3U);
  ASSERT_EQ(rows->size(), 3U);
  EXPECT_EQ(json::parse(rows->at(1)).at("id"), "b");
}

// The service's own replies, then replies of every other shape.
TEST_F(ViewQueryTest, RepliesBecomeCodes)
{
  {
    auto unknown = run(view("nothere", "by_name"));
    EXPECT_EQ(unknown.ctx.ec, errc::make_error_code(errc::view::design_document_not_found));
    auto r = view("baits", "by_name");
    // "maybe" passes the client's checks on raw entries, so this invalid_argument comes from the
    // service's reply, and error holds the code and message it gave.
    r.raw = { { "stale", "maybe" } };
    auto refused = run(std::move(r));
    EXPECT_EQ(refused.ctx.ec, errc::make_error_code(errc::common::invalid_argument));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, "query_parse_error");
    EXPECT_EQ(refused.error->message, R"(Invalid value for parameter stale: "maybe")");
  }
  struct reply_case
  {
    const char* name;
    std::uint32_t status;
    std::string body;
    std::error_code ec;
    // The number of rows kept, which can be above zero even when ec is set.
    std::size_t rows;
  };
  const auto parsing = errc::make_error_code(errc::common::parsing_failure);
  // A 200 or 400 body must be a JSON object, or the result is parsing_failure; a 404 is judged by
  // its status alone. A bad row fails the query but keeps the rows before it: {"key":1,"value":2}
  // followed by 7 gives one row and parsing_failure.
  const std::vector<reply_case> cases{
    { "a negative total is left unset", 200, R"({"total_rows":-1,"rows":[]})", {}, 0 },
    { "members of other types are ignored", 200, R"({"total_rows":"3","debug_info":[1],"rows":{}})", {}, 0 },
    { "200 that is no JSON", 200, "{\"rows\":[", parsing, 0 },
    { "200 that is no object", 200, "[]", parsing, 0 },
    { "a row that is no object", 200, R"({"rows":[{"key":1,"value":2},7]})", parsing, 1 },
    { "a row without a value", 200, R"({"rows":[{"key":1}]})", parsing, 0 },
    { "a row without a key", 200, R"({"rows":[{"value":1}]})", parsing, 0 },
    { "400 that is no JSON", 400, "bad", parsing, 0 },
    { "400 that is no object", 400, R"("bad")", parsing, 0 },
    { "400 without texts", 400, R"({"error":1})", errc::make_error_code(errc::common::invalid_argument), 0 },
    { "404 whatever its body", 404, "not json", errc::make_error_code(errc::view::design_document_not_found), 0 },
    { "500", 500, R"({"rows":[]})", errc::make_error_code(errc::common::internal_server_failure), 0 },
    { "429", 429, R"({"error":"x","reason":"y"})", errc::make_error_code(errc::common::internal_server_failure), 0 },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = answered(c.status, c.body);
    EXPECT_EQ(r.ctx.ec, c.ec) << r.ctx.ec.message();
    EXPECT_EQ(r.rows.size(), c.rows);
    EXPECT_EQ(r.ctx.design_document_name, "baits");
    // Selects the reply {"error":1}: its error is no string and it has no reason, so error is set
    // but both texts are empty.
    if (c.status == 400 && c.ec == errc::common::invalid_argument) {
      ASSERT_TRUE(r.error);
      EXPECT_EQ(r.error->code, "");
      EXPECT_EQ(r.error->message, "");
    }
  }
  // The loop does not look at the metadata, so the first reply is scripted again to show that -1
  // yields no total.
  EXPECT_FALSE(answered(200, R"({"total_rows":-1,"rows":[]})").meta.total_rows);
}
} // namespace
