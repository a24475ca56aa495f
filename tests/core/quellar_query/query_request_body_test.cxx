/*
 * Runs real queries against the fixture's cluster and checks how options turn into an HTTP
 * request, comparing what the analytics service received with an expected JSON object. Both tests
 * build a table of cases first and then loop over it, starting one query per case through run().
 * Accepted queries are read to their end before the recorded request is looked up by the
 * operation's id. Refused ones must report invalid_argument both from the call and through the
 * callback, with no analytics connection opened.
 */
#include "query_fixture.hxx"

#include <map>

namespace {
using namespace tarnwick::test::quellar_query;
using tarnwick::core::json_string;

// The body members each option adds, as the analytics service received them, and the priority
// header; "client_context_id" is the operation's own id in every case.
TEST_F(QuellarQueryTest, TheRequestBodyFollowsTheOptions)
{
  // The expected members leave out the id because it is known only once the query has started; the
  // loop fills it in.
  struct body_case
  {
    const char* name;
    quellar::query_options options;
    json members; // besides "statement" and "client_context_id"
    bool priority_header;
  };
  std::vector<body_case> cases;
  cases.push_back({ "statement only: the agent's default timeout plus 5 s",
                    statement("SELECT 1"),
                    { { "timeout", "80000ms" } },
                    false });
  {
    // The body asks for 5 s more than the caller's timeout: 2500 + 5000 = 7500 ms.
    auto o = statement("SELECT 1", 2500ms);
    o.database_name = "sales";
    o.scope_name = "eu";
    cases.push_back({ "query context from database and scope",
                      o,
                      { { "timeout", "7500ms" }, { "query_context", "default:`sales`.`eu`" } },
                      false });
  }
  {
    auto o = statement("SELECT 1", 1000ms);
    o.database_name = "sales"; // without a scope: no query context
    // Each json_string holds JSON text, not a plain value, so a string needs its own quotes inside
    // the raw literal. The order given is the order in "args".
    o.positional_parameters = { json_string{ "1" }, json_string{ R"("two")" }, json_string{ R"({"x":null})" } };
    cases.push_back({ "positional parameters",
                      o,
                      { { "timeout", "6000ms" }, { "args", json::parse(R"([1,"two",{"x":null}])") } },
                      false });
  }
  {
    auto o = statement("SELECT 1", 1000ms);
    // "$a" keeps its name while "b" gains the prefix, so neither "$$a" nor a bare "b" may appear.
    o.named_parameters = { { "$a", json_string{ "1" } }, { "b", json_string{ R"(["x"])" } } };
    cases.push_back({ "named parameters under $ names",
                      o,
                      { { "timeout", "6000ms" }, { "$a", 1 }, { "$b", json::array({ "x" }) } },
                      false });
  }
  {
    auto o = statement("SELECT 1", 1000ms);
    o.read_only = true;
    o.scan_consistency = quellar::query_scan_consistency::request_plus;
    // Priority travels only as a header, so it has no entry among the expected members.
    o.priority = true;
    cases.push_back({ "read-only, request_plus and priority",
                      o,
                      { { "timeout", "6000ms" }, { "readonly", true }, { "scan_consistency", "request_plus" } },
                      true });
  }
  {
    auto o = statement("SELECT 1", 1000ms);
    // A false that was set differs from an option left unset: the first case expects no "readonly"
    // member at all.
    o.read_only = false;
    o.scan_consistency = quellar::query_scan_consistency::not_bounded;
    o.priority = false;
    cases.push_back({ "explicit defaults are sent, priority false is not",
                      o,
                      { { "timeout", "6000ms" }, { "readonly", false }, { "scan_consistency", "not_bounded" } },
                      false });
  }
  // Adding 5000 ms to the largest 64-bit count would overflow, so the expected text is that
  // maximum itself, 2^63 - 1.
  cases.push_back({ "the longest timeout saturates instead of wrapping",
                    statement("SELECT 1", std::chrono::milliseconds::max()),
                    { { "timeout", "9223372036854775807ms" } },
                    false });
  {
    auto o = statement("SELECT 1", 1000ms);
    // The 1000 ms option alone would give "6000ms"; the raw entry wins and its text goes in
    // unchanged.
    o.raw = { { "timeout", json_string{ R"("20s")" } }, { "x-extra", json_string{ R"({"deep":[1,2]})" } } };
    cases.push_back({ "raw options replace members of the same name",
                      o,
                      { { "timeout", "20s" }, { "x-extra", json::parse(R"({"deep":[1,2]})") } },
                      false });
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto query = run(c.options);
    ASSERT_TRUE(query.started) << query.started.error().message;
    auto got = query.wait();
    ASSERT_TRUE(got);
    ASSERT_FALSE(got->err) << got->err.message_with_ctx();
    ASSERT_TRUE(got->result);
    quellar::error failure{};
    EXPECT_EQ(as_json(read_all(*got->result, failure)), json::parse(R"([{"$1":1}])"));

    auto expected = c.members;
    expected["statement"] = "SELECT 1";
    expected["client_context_id"] = query.id();
    const auto requests = requests_of(query.id());
    // Exactly one entry means the query was not retried; each entry pairs a node with the request
    // it received.
    ASSERT_EQ(requests.size(), 1U);
    const auto& request = requests.front().second;
    EXPECT_EQ(request.at("method"), "POST");
    EXPECT_EQ(request.at("path"), "/api/v1/request");
    // members in byte order of their names, no blanks: exactly the compact dump of the object
    const auto body = request.at("body").get<std::string>();
    // Comparing text instead of parsed JSON also catches a member written twice, such as a raw
    // "timeout" next to the computed one, which parsing would hide.
    EXPECT_EQ(body, expected.dump());
    EXPECT_EQ(request.at("headers").at("content-type"), "application/json");
    EXPECT_EQ(request.at("headers").contains("analytics-priority"), c.priority_header);
    if (c.priority_header) {
      EXPECT_EQ(request.at("headers").at("analytics-priority"), "-1");
    }
    // and so it stood on the wire, after a content-length of its size
    const auto wire = analytics_bytes();
    EXPECT_NE(wire.find("content-length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    // The blank line ends the headers, so the body must follow them directly. It contains this
    // query's id, which keeps an earlier case's bytes from matching.
    EXPECT_NE(wire.find("\r\n\r\n" + body), std::string::npos);
  }
}

// An option that cannot go into the body keeps the operation from being created: nothing is sent
// and the callback never runs.
TEST_F(QuellarQueryTest, AnOptionThatIsNotJsonIsRefusedBeforeAnythingIsSent)
{
  struct refused_case
  {
    const char* name;
    quellar::query_options options;
  };
  std::vector<refused_case> cases;
  {
    auto o = statement("SELECT 1");
    o.positional_parameters = { json_string{ "{nope" } };
    cases.push_back({ "positional", o });
  }
  {
    auto o = statement("SELECT 1");
    o.raw = { { "x", json_string{} } };
    cases.push_back({ "raw holding nothing", o });
  }
  {
    auto o = statement("SELECT 1");
    // The backtick would close the quoted name early. The scope is needed too, since a database
    // name without one produces no query context.
    o.database_name = "a`b";
    o.scope_name = "s";
    cases.push_back({ "backtick in the database name", o });
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto query = run(c.options);
    ASSERT_FALSE(query.started);
    EXPECT_EQ(query.started.error().ec, quellar::client_errc::invalid_argument);
    // the callback hears of it once as well, at once on the caller's thread
    EXPECT_EQ(query.done->calls(), 1);
    // The callback count was read before this wait, which shows that the callback had run by the
    // time run() returned.
    const auto told = query.wait(1s);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->err.ec, quellar::client_errc::invalid_argument);
    EXPECT_FALSE(told->result);
  }
  EXPECT_EQ(http::connections(*cluster_, "analytics").size(), 0U);
}
} // namespace
