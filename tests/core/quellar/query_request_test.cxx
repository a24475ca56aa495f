/*
 * Tests how query options are turned into a JSON body and then into an HTTP request.
 * `build_query_body` checks the options and returns either the body or an error;
 * `build_query_request` takes that body and adds the path, headers and timeout, and
 * `set_query_timeout` later puts a new timeout into a finished request. The body tests compare
 * exact text, the refusal test looks at the error for options that cannot be sent, and the
 * remaining tests cover the request fields, a changed timeout and the logging of the body.
 */
#include "core/quellar/query_request.hxx"

#include "core/quellar/error_codes.hxx"
#include "tests/support/log_capture.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace {
namespace quellar = tarnwick::core::quellar;
using namespace std::chrono_literals;
using tarnwick::core::json_string;

const std::string ccid = "2c1f1bd4-34a8-4c2e-9a40-5e4e4e0a2f11";

std::vector<std::byte>
bytes_of(const std::string& text)
{
  // Parameters can be given as text or as raw bytes; this builds the second form, including bytes
  // that are not valid UTF-8.
  std::vector<std::byte> out;
  for (const char c : text) {
    out.push_back(static_cast<std::byte>(c));
  }
  return out;
}

quellar::query_options
statement(std::string text)
{
  quellar::query_options options;
  options.statement = std::move(text);
  return options;
}

TEST(QuellarQueryBody, MembersAndTheirBytesPerOptions)
{
  struct body_case
  {
    std::string name;
    quellar::query_options options;
    // The server is told 5 seconds more than this value: 10000ms here appears as "15000ms" in the
    // body.
    std::chrono::milliseconds timeout;
    std::string expected;
  };
  // The expected texts list members alphabetically, as nlohmann's default object sorts them, with
  // "$" names first because "$" precedes the letters in ASCII.
  std::vector<body_case> cases;
  cases.push_back({ "statement only, no args or $ members",
                    statement("SELECT 1"),
                    10000ms,
                    R"({"client_context_id":")" + ccid + R"(","statement":"SELECT 1","timeout":"15000ms"})" });
  {
    auto o = statement("SELECT $n, ?");
    o.database_name = "db";
    o.scope_name = "s";
    // Parameter values are JSON text, not plain strings, so a string value needs its own quotes:
    // `"a"` arrives in `args` as a string and `1` as a number.
    o.positional_parameters = { "1", R"("a")" };
    o.named_parameters = { { "n", "2" } };
    o.read_only = true;
    o.scan_consistency = quellar::query_scan_consistency::request_plus;
    cases.push_back({ "every member",
                      o,
                      10000ms,
                      R"({"$n":2,"args":[1,"a"],"client_context_id":")" + ccid +
                        R"(","query_context":"default:`db`.`s`","readonly":true,"scan_consistency":"request_plus",)"
                        R"("statement":"SELECT $n, ?","timeout":"15000ms"})" });
  }
  {
    auto o = statement("q");
    o.database_name = "db";
    cases.push_back({ "database without scope: no query_context",
                      o,
                      1000ms,
                      R"({"client_context_id":")" + ccid + R"(","statement":"q","timeout":"6000ms"})" });
    // Each row holds its own copy of the options, so `o` can be changed and reused. The database
    // name has to be cleared first, or this row would have both names and get a `query_context`.
    o.database_name.reset();
    o.scope_name = "s";
    cases.push_back({ "scope without database: no query_context",
                      o,
                      1000ms,
                      R"({"client_context_id":")" + ccid + R"(","statement":"q","timeout":"6000ms"})" });
  }
  {
    auto o = statement("q");
    // A name that already starts with "$" is kept, "b" becomes "$b", and the empty name becomes a
    // bare "$".
    o.named_parameters = { { "$a", "1" }, { "b", R"({"k":[true,null]})" }, { "", "3" } };
    cases.push_back({ "named parameters get one leading $",
                      o,
                      0ms,
                      R"({"$":3,"$a":1,"$b":{"k":[true,null]},"client_context_id":")" + ccid +
                        R"(","statement":"q","timeout":"5000ms"})" });
  }
  {
    auto o = statement("q");
    // Both names lead to the member "$x", so one value has to replace the other.
    o.named_parameters = { { "$x", "1" }, { "x", "2" } };
    cases.push_back({ "x and $x: the value of x wins",
                      o,
                      0ms,
                      R"({"$x":2,"client_context_id":")" + ccid + R"(","statement":"q","timeout":"5000ms"})" });
  }
  {
    auto o = statement("q");
    // Values are parsed and written anew rather than pasted in: the space in `[1, 2]` and those
    // around the number vanish, and 1.5e3 comes out as 1500.0.
    o.positional_parameters = { json_string{ bytes_of("[1, 2]") }, json_string{ " 1.5e3 " } };
    o.named_parameters = { { "b", json_string{ bytes_of(R"("\u00e9")") } } };
    cases.push_back({ "byte and text values alike",
                      o,
                      0ms,
                      R"({"$b":"é","args":[[1,2],1500.0],"client_context_id":")" + ccid +
                        R"(","statement":"q","timeout":"5000ms"})" });
  }
  {
    auto o = statement("q");
    // An explicit false is still written to the body, unlike an unset option, which adds no
    // member.
    o.read_only = false;
    o.scan_consistency = quellar::query_scan_consistency::not_bounded;
    cases.push_back({ "readonly false, not_bounded",
                      o,
                      0ms,
                      R"({"client_context_id":")" + ccid +
                        R"(","readonly":false,"scan_consistency":"not_bounded","statement":"q","timeout":"5000ms"})" });
    o.read_only.reset();
    // The cast makes a value for which no name is known. The member is left out and the build
    // still succeeds.
    o.scan_consistency = static_cast<quellar::query_scan_consistency>(7);
    cases.push_back({ "an unknown scan consistency adds nothing",
                      o,
                      0ms,
                      R"({"client_context_id":")" + ccid + R"(","statement":"q","timeout":"5000ms"})" });
  }
  {
    auto o = statement("q");
    // Raw entries can replace members built from typed options, the statement and the timeout
    // among them: `args` would be `[1]` from the positional parameter but ends up as `[]`.
    o.raw = { { "timeout", R"("1s")" }, { "statement", R"("replaced")" }, { "pretty", "true" }, { "args", "[]" } };
    o.positional_parameters = { "1" };
    cases.push_back(
      { "raw entries come last and replace",
        o,
        0ms,
        R"({"args":[],"client_context_id":")" + ccid + R"(","pretty":true,"statement":"replaced","timeout":"1s"})" });
  }
  cases.push_back(
    { "text is escaped",
      statement("SELECT \"a\\b\"\n\x01"),
      0ms,
      R"({"client_context_id":")" + ccid + R"(","statement":"SELECT \"a\\b\"\n\u0001","timeout":"5000ms"})" });
  cases.push_back({ "a huge timeout saturates",
                    statement("q"),
                    std::chrono::milliseconds::max(),
                    R"({"client_context_id":")" + ccid + R"(","statement":"q","timeout":"9223372036854775807ms"})" });
  // The limit less 4999, plus the added 5000, is one more than a 64-bit count can hold, so this is
  // the smallest timeout that has to saturate.
  cases.push_back({ "just below the limit saturates too",
                    statement("q"),
                    std::chrono::milliseconds{ std::numeric_limits<std::int64_t>::max() - 4999 },
                    R"({"client_context_id":")" + ccid + R"(","statement":"q","timeout":"9223372036854775807ms"})" });
  // Negative values are neither refused nor raised to zero: -7000 + 5000 gives -2000.
  cases.push_back({ "a negative timeout",
                    statement("q"),
                    -7000ms,
                    R"({"client_context_id":")" + ccid + R"(","statement":"q","timeout":"-2000ms"})" });

  for (const auto& c : cases) {
    auto body = quellar::build_query_body(c.options, ccid, c.timeout);
    // The body is dereferenced on the next line, so the test has to stop here if building it
    // failed.
    ASSERT_TRUE(body) << c.name << ": " << body.error().message;
    const auto request = quellar::build_query_request(c.options, *body, ccid, c.timeout);
    EXPECT_EQ(request.body, c.expected) << c.name;
  }
}

TEST(QuellarQueryBody, RefusesWhatCannotGoIntoTheBody)
{
  // `message_part` is searched for in the error message, so a row fixes the words that tell the
  // caller which option was refused, not the whole sentence.
  struct refusal_case
  {
    std::string name;
    quellar::query_options options;
    std::string message_part;
  };
  std::vector<refusal_case> cases;
  {
    auto o = statement("q");
    // Names are placed between backticks in `query_context`, so a backtick inside a name would end
    // it early and change what the rest means.
    o.database_name = "db`.`other";
    o.scope_name = "s";
    cases.push_back({ "backtick in the database name", o, "database name" });
    o.database_name = "db";
    o.scope_name = "s` WHERE";
    cases.push_back({ "backtick in the scope name", o, "scope name" });
    // a lone name is not sent, but it is the same mistake
    o.database_name.reset();
    cases.push_back({ "backtick in a lone scope name", o, "scope name" });
  }
  {
    auto o = statement("q");
    // Positional parameters are counted from 0 in messages: the first value is fine and the broken
    // second one is reported as parameter 1.
    o.positional_parameters = { "1", "[1," };
    cases.push_back({ "positional value that does not parse", o, "positional parameter 1" });
  }
  {
    auto o = statement("q");
    // Each value must be exactly one JSON text. Pasted in unparsed, `1 2` would break the array
    // around it.
    o.positional_parameters = { "1 2" };
    cases.push_back({ "two values in one parameter", o, "positional parameter 0" });
  }
  {
    auto o = statement("q");
    // A default `json_string` holds neither text nor bytes, which is reported differently from
    // text that does not parse.
    o.named_parameters = { { "n", json_string{} } };
    cases.push_back({ "named value that holds nothing", o, "named parameter \"n\" holds no JSON value" });
  }
  {
    auto o = statement("q");
    o.raw = { { "r", json_string{ bytes_of("\"\xff\"") } } };
    cases.push_back({ "raw bytes that are not UTF-8", o, "raw option \"r\"" });
  }
  {
    auto o = statement("q");
    // The brackets match, so the value is well-formed JSON, and it is refused only because it goes
    // one level past the limit.
    o.raw = { { "r",
                json_string{ std::string(tarnwick::core::utils::json::max_nesting_depth + 1, '[') +
                             std::string(tarnwick::core::utils::json::max_nesting_depth + 1, ']') } } };
    cases.push_back({ "raw value nested too deep", o, "raw option \"r\"" });
  }
  {
    // the caller's names are quoted as errors show outside text
    auto o = statement("q");
    // The newline and the escape byte must show up in the message as visible `\n` and `\x1b`, so
    // that a name cannot break up a log line or colour a terminal.
    o.named_parameters = { { "n\n\x1b[31m", json_string{} } };
    cases.push_back(
      { "named value under a name with control characters", o, R"(named parameter "n\n\x1b[31m" holds)" });
    o.named_parameters.clear();
    // A long name is cut in the message: the first 64 characters, an ellipsis and the full length
    // of 300 bytes.
    o.raw = { { std::string(300, 'r'), json_string{ "[1," } } };
    cases.push_back(
      { "raw value under a long name", o, "raw option \"" + std::string(64, 'r') + "… (300 bytes)\" is" });
  }
  for (const auto& c : cases) {
    const auto body = quellar::build_query_body(c.options, ccid, 1000ms);
    ASSERT_FALSE(body) << c.name;
    EXPECT_EQ(body.error().ec, quellar::client_errc::invalid_argument) << c.name;
    EXPECT_NE(body.error().message.find(c.message_part), std::string::npos) << c.name << ": " << body.error().message;
    // A refusal happens before anything is sent, so the error has an empty context object.
    EXPECT_EQ(body.error().ctx(), nlohmann::json::object()) << c.name;
  }
}

TEST(QuellarQueryRequest, FieldsAndHeaders)
{
  struct request_case
  {
    std::string name;
    std::optional<bool> priority;
    std::optional<bool> read_only;
    // Only a priority of true adds the header; false gives the same headers as leaving the option
    // unset.
    bool expect_priority_header;
    bool expect_read_only;
  };
  const std::vector<request_case> cases{
    { "defaults", std::nullopt, std::nullopt, false, false },
    { "priority true", true, std::nullopt, true, false },
    { "priority false", false, true, false, true },
    { "read only false", std::nullopt, false, false, false },
  };
  for (const auto& c : cases) {
    auto o = statement("SELECT 1");
    o.priority = c.priority;
    o.read_only = c.read_only;
    const auto body = quellar::build_query_body(o, ccid, 75000ms);
    ASSERT_TRUE(body) << c.name;
    const auto request = quellar::build_query_request(o, *body, ccid, 75000ms);
    EXPECT_EQ(request.type, tarnwick::core::service_type::analytics) << c.name;
    EXPECT_EQ(request.method, "POST") << c.name;
    EXPECT_EQ(request.path, "/api/v1/request") << c.name;
    // The whole map is compared, so an additional header makes the test fail just as a missing one
    // does.
    std::map<std::string, std::string> headers{ { "connection", "keep-alive" },
                                                { "content-type", "application/json" } };
    if (c.expect_priority_header) {
      headers["analytics-priority"] = "-1";
    }
    EXPECT_EQ(request.headers, headers) << c.name;
    EXPECT_EQ(request.client_context_id, ccid) << c.name;
    EXPECT_EQ(request.timeout, 75000ms) << c.name;
    EXPECT_EQ(request.is_read_only, c.expect_read_only) << c.name;
    // The request keeps the caller's 75000ms while the body carries 80000ms; the two timeouts
    // differ on purpose by the added 5 seconds.
    EXPECT_EQ(nlohmann::json::parse(request.body).at("timeout"), "80000ms") << c.name;
    // Building leaves the target and the credentials blank, so whoever dispatches the request has
    // to supply them.
    EXPECT_TRUE(request.endpoint.empty() && request.username.empty() && request.password.empty() &&
                request.endpoint_to_avoid.empty())
      << c.name;
  }
}

TEST(QuellarQueryRequest, NewTimeoutReplacesARawTimeout)
{
  auto o = statement("q");
  o.raw = { { "timeout", R"("1s")" } };
  // The raw "1s" survives the first build, since raw entries replace the computed timeout in the
  // body.
  auto body = quellar::build_query_body(o, ccid, 10000ms);
  ASSERT_TRUE(body);
  auto request = quellar::build_query_request(o, *body, ccid, 10000ms);
  EXPECT_EQ(nlohmann::json::parse(request.body).at("timeout"), "1s");

  // A later timeout outranks the raw entry: the body now says 4321 + 5000 = 9321ms, the request
  // holds 4321ms, and the other members stay as they were.
  quellar::set_query_timeout(*body, request, 4321ms);
  EXPECT_EQ(request.timeout, 4321ms);
  EXPECT_EQ(request.body, R"({"client_context_id":")" + ccid + R"(","statement":"q","timeout":"9321ms"})");
}

TEST(QuellarQueryRequest, TheBodyIsLoggedAtDebugLevelOnly)
{
  // Capturing has to begin before the body is built, so that records from both build calls are
  // seen.
  tarnwick::test::log_capture capture;
  auto o = statement("SELECT secret");
  // The parameter value serves as a marker: a record that contains it has logged the body,
  // whatever the rest of its text says.
  o.named_parameters = { { "p", R"("hunter2")" } };
  const auto body = quellar::build_query_body(o, ccid, 1000ms);
  ASSERT_TRUE(body);
  const auto request = quellar::build_query_request(o, *body, ccid, 1000ms);
  std::size_t body_lines = 0;
  for (const auto& record : capture.take()) {
    if (record.message.find("hunter2") != std::string::npos) {
      ++body_lines;
      EXPECT_EQ(record.level, tarnwick::core::logger::level::debug) << record.message;
      EXPECT_EQ(record.message, "QUERY REQUEST: client_context_id=" + ccid + ", body=" + request.body + ".");
    }
  }
  // Exactly one record may hold the body. Without this check the test would also pass if nothing
  // were logged, as the checks in the loop would never run.
  EXPECT_EQ(body_lines, 1U);
}
} // namespace
