// The analytics management requests without a socket: the statements they send, the names and
// index fields they refuse, the ranked codes of their replies, the lists they read and the
// pending-mutation counts flattened.

#include "management_encoder.hxx"

#include "core/error_codes.hxx"
#include "core/management/analytics_server_code.hxx"
#include "core/management/analytics_statement.hxx"
#include "core/operations/management/analytics_dataset_create.hxx"
#include "core/operations/management/analytics_dataset_drop.hxx"
#include "core/operations/management/analytics_dataset_get_all.hxx"
#include "core/operations/management/analytics_dataverse_create.hxx"
#include "core/operations/management/analytics_dataverse_drop.hxx"
#include "core/operations/management/analytics_get_pending_mutations.hxx"
#include "core/operations/management/analytics_index_create.hxx"
#include "core/operations/management/analytics_index_drop.hxx"
#include "core/operations/management/analytics_index_get_all.hxx"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::core::operations::management;
using test::management::reply;

// These tests need no connection: one group encodes a request and compares method, path, headers
// and body, another passes a handmade reply to make_response and compares the code, status and
// problems that come out. Most are driven by tables, so a new case is usually a new row. The
// helpers encoding and decode let one table hold requests of different types, the first when
// writing and the second when reading. The constants below are the codes the rows expect, and no
// test leaves state behind for another.
const auto ok = std::error_code{};
const auto invalid = errc::make_error_code(errc::common::invalid_argument);
// This stands for a reply whose shape cannot be read, whereas internal below stands for a readable
// failure that no rule names.
const auto parsing = errc::make_error_code(errc::common::parsing_failure);
const auto internal = errc::make_error_code(errc::common::internal_server_failure);
const auto rate = errc::make_error_code(errc::common::rate_limited);
const auto quota = errc::make_error_code(errc::common::quota_limited);
const auto index_exists = errc::make_error_code(errc::common::index_exists);
const auto index_not_found = errc::make_error_code(errc::common::index_not_found);
const auto dataverse_exists = errc::make_error_code(errc::analytics::dataverse_exists);
const auto dataverse_not_found = errc::make_error_code(errc::analytics::dataverse_not_found);
const auto dataset_exists = errc::make_error_code(errc::analytics::dataset_exists);
const auto dataset_not_found = errc::make_error_code(errc::analytics::dataset_not_found);
const auto link_not_found = errc::make_error_code(errc::analytics::link_not_found);

using encoded = std::pair<std::error_code, core::io::http_request>;

// Wraps a request type and the function that fills it into one callable without a type parameter,
// so that rows for different requests fit in the same table. Nothing is encoded until the callable
// is run inside a test's loop.
template<typename Request>
std::function<encoded()>
encoding(std::function<void(Request&)> fill)
{
  return [fill]() {
    // Every call starts from a fresh request, so fields that fill leaves alone keep their defaults
    // and rows cannot affect each other.
    Request request{};
    fill(request);
    return test::management::encoder{}.encode(request);
  };
}

// Returns a whole request, which the rows assign over the one they are given.
analytics_dataverse_create_request
dataverse_create(std::string name, bool flag)
{
  analytics_dataverse_create_request r{};
  r.dataverse_name = std::move(name);
  r.ignore_if_exists = flag;
  return r;
}

// Every statement type: the request carries exactly {"statement": <the text>}, as JSON escapes it.
TEST(AnalyticsRequests, GoldenStatements)
{
  struct statement_case
  {
    std::string name;
    // It is run in the loop, after SCOPED_TRACE, so a failure is reported under the name of its
    // row.
    std::function<encoded()> encode;
    std::string body;
  };
  // The blanks in the expected texts count. An unset flag leaves its place empty but keeps the
  // blanks around it: a dataverse create or a drop then ends in a blank, and "CREATE DATASET" and
  // the index name are followed by two.
  const std::vector<statement_case> cases{
    { "dataverse create, multi-part, no flag",
      encoding<analytics_dataverse_create_request>([](auto& r) { r = dataverse_create("a/b", false); }),
      R"({"statement":"CREATE DATAVERSE `a`.`b` "})" },
    { "dataverse create, if not exists",
      encoding<analytics_dataverse_create_request>([](auto& r) { r = dataverse_create("a/b", true); }),
      R"({"statement":"CREATE DATAVERSE `a`.`b` IF NOT EXISTS"})" },
    { "dataverse create, an empty part",
      encoding<analytics_dataverse_create_request>([](auto& r) { r = dataverse_create("a//b", false); }),
      R"({"statement":"CREATE DATAVERSE `a`.``.`b` "})" },
    { "dataverse create, empty name",
      encoding<analytics_dataverse_create_request>([](auto& r) { r = dataverse_create("", false); }),
      R"({"statement":"CREATE DATAVERSE `` "})" },
    { "dataverse create, a quote and a backslash are JSON-escaped",
      encoding<analytics_dataverse_create_request>([](auto& r) { r = dataverse_create("q\"\\\n", false); }),
      R"({"statement":"CREATE DATAVERSE `q\"\\\n` "})" },
    { "dataverse drop, no flag",
      encoding<analytics_dataverse_drop_request>([](auto& r) { r.dataverse_name = "tw/sales"; }),
      R"({"statement":"DROP DATAVERSE `tw`.`sales` "})" },
    { "dataverse drop, if exists",
      encoding<analytics_dataverse_drop_request>([](auto& r) {
        r.dataverse_name = "tw";
        // With the flag set the text ends in IF EXISTS and the trailing blank of the row above is
        // gone.
        r.ignore_if_does_not_exist = true;
      }),
      R"({"statement":"DROP DATAVERSE `tw` IF EXISTS"})" },
    { "dataset create, no flag, no condition",
      encoding<analytics_dataset_create_request>([](auto& r) {
        r.dataverse_name = "Default";
        r.dataset_name = "baits";
        // The hyphen needs no treatment of its own, since the bucket name is written inside
        // backticks.
        r.bucket_name = "bait-ledger";
      }),
      R"({"statement":"CREATE DATASET  `Default`.`baits` ON `bait-ledger` "})" },
    { "dataset create, flag and condition; a '/' in the dataset name stays",
      encoding<analytics_dataset_create_request>([](auto& r) {
        // Only the dataverse name is split at slashes: a/b becomes two quoted parts, while x/y
        // below stays one.
        r.dataverse_name = "a/b";
        r.dataset_name = "x/y";
        r.bucket_name = "bait";
        // The condition goes into the statement as it is, with its own backticks. Only its double
        // quotes change, and that is the JSON escaping of the whole statement.
        r.condition = R"(`type` = "smokery")";
        r.ignore_if_exists = true;
      }),
      R"({"statement":"CREATE DATASET IF NOT EXISTS `a`.`b`.`x/y` ON `bait` WHERE `type` = \"smokery\""})" },
    { "dataset create, condition set to the empty text",
      encoding<analytics_dataset_create_request>([](auto& r) {
        r.dataverse_name = "d";
        r.dataset_name = "s";
        r.bucket_name = "b";
        // Whether the condition is set decides, not whether it holds text: WHERE is written here
        // with nothing after it, while the row that never sets a condition has no WHERE.
        r.condition = "";
      }),
      R"({"statement":"CREATE DATASET  `d`.`s` ON `b` WHERE "})" },
    { "dataset drop, no flag",
      encoding<analytics_dataset_drop_request>([](auto& r) {
        r.dataverse_name = "a/b";
        r.dataset_name = "s";
      }),
      R"({"statement":"DROP DATASET `a`.`b`.`s` "})" },
    { "dataset drop, if exists",
      encoding<analytics_dataset_drop_request>([](auto& r) {
        r.dataverse_name = "d";
        r.dataset_name = "s";
        r.ignore_if_does_not_exist = true;
      }),
      R"({"statement":"DROP DATASET `d`.`s` IF EXISTS"})" },
    { "dataset list",
      encoding<analytics_dataset_get_all_request>([](auto&) {}),
      R"({"statement":"SELECT d.* FROM Metadata.`Dataset` d WHERE d.DataverseName <> \"Metadata\" AND )"
      R"(d.DatasetType = \"INTERNAL\""})" },
    { "index create, no flag, fields in name order, two slashes",
      encoding<analytics_index_create_request>([](auto& r) {
        // Two slashes give three parts, and the dataset follows as a fourth in the same dotted
        // path.
        r.dataverse_name = "a/b/c";
        r.dataset_name = "ds";
        r.index_name = "idx";
        // The fields are added with b first, yet the statement lists a first, so the order of
        // insertion has no influence on the text.
        r.fields.emplace("b", "int64");
        r.fields.emplace("a", "string");
      }),
      R"x({"statement":"CREATE INDEX `idx`  ON `a`.`b`.`c`.`ds` (`a`:string,`b`:int64)"})x" },
    { "index create, if not exists, a nested field path, a type in capitals",
      encoding<analytics_index_create_request>([](auto& r) {
        r.dataverse_name = "Default";
        r.dataset_name = "ds";
        r.index_name = "by_city";
        // A dot separates the steps of a field path, and each step gets its own backticks:
        // address.city becomes `address`.`city`. The type is written in lower case, whatever case
        // it was given in.
        r.fields.emplace("address.city", "STRING");
        // A blank and a letter outside ASCII are allowed in a field name, and neither is escaped
        // in the body.
        r.fields.emplace("é t", "Double");
        r.ignore_if_exists = true;
      }),
      R"({"statement":"CREATE INDEX `by_city` IF NOT EXISTS ON `Default`.`ds` )"
      R"x((`address`.`city`:string,`é t`:double)"})x" },
    { "index create, no fields",
      encoding<analytics_index_create_request>([](auto& r) {
        // An index without fields is not refused on the client; the statement goes out with empty
        // parentheses.
        r.dataverse_name = "d";
        r.dataset_name = "s";
        r.index_name = "i";
      }),
      R"x({"statement":"CREATE INDEX `i`  ON `d`.`s` ()"})x" },
    { "index drop, no flag",
      encoding<analytics_index_drop_request>([](auto& r) {
        r.dataverse_name = "a/b/c";
        r.dataset_name = "s";
        // The index name is the last part of the dotted path, after the dataset.
        r.index_name = "i";
      }),
      R"({"statement":"DROP INDEX `a`.`b`.`c`.`s`.`i` "})" },
    { "index drop, if exists",
      encoding<analytics_index_drop_request>([](auto& r) {
        r.dataverse_name = "d";
        r.dataset_name = "s";
        r.index_name = "i";
        r.ignore_if_does_not_exist = true;
      }),
      R"({"statement":"DROP INDEX `d`.`s`.`i` IF EXISTS"})" },
    { "index list",
      encoding<analytics_index_get_all_request>([](auto&) {}),
      R"({"statement":"SELECT d.* FROM Metadata.`Index` d WHERE d.DataverseName <> \"Metadata\""})" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [ec, request] = c.encode();
    // A refused row ends the whole test here, since its request would have nothing to compare.
    ASSERT_EQ(ec, ok);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/analytics/service");
    // The whole map is compared, so the encoded request has to carry this one header and no other.
    EXPECT_EQ(request.headers, (std::map<std::string, std::string>{ { "content-type", "application/json" } }));
    EXPECT_EQ(request.body, c.body);
  }
}

// The two fixed statements are exactly as long as the service expects them.
TEST(AnalyticsRequests, FixedListStatements)
{
  // The body is parsed back first, so the length is that of the statement itself. The dataset
  // statement holds four quotes, each of which takes one character here but two in the body.
  const auto statement_of = [](const core::io::http_request& r) {
    return core::utils::json::parse_json_text(r.body).at("statement").get<std::string>();
  };
  EXPECT_EQ(statement_of(test::management::encoder{}.encode(analytics_dataset_get_all_request{}).second).size(), 103U);
  EXPECT_EQ(statement_of(test::management::encoder{}.encode(analytics_index_get_all_request{}).second).size(), 70U);
}

// The name is split at every slash and empty parts are kept: "a//b" gives three parts with an
// empty one in the middle, and "" gives one empty part instead of none. A dot does not split, so
// "a.b" stays a single part.
TEST(AnalyticsRequests, QuotedDataverseNames)
{
  const std::vector<std::pair<std::string, std::string>> cases{
    { "a", "`a`" },     { "a/b", "`a`.`b`" }, { "a//b", "`a`.``.`b`" }, { "", "``" },
    { "/a", "``.`a`" }, { "a/", "`a`.``" },   { "a.b", "`a.b`" },       { "x y", "`x y`" },
  };
  for (const auto& [name, quoted] : cases) {
    EXPECT_EQ(core::management::quote_dataverse_name(name), quoted) << name;
  }
}

// A name that would end its backticks, and an index field that would not stay one entry of the
// field list, are refused before anything is written; what a statement takes as text is sent.
TEST(AnalyticsRequests, RefusedNamesAndFieldsSendNothing)
{
  // Builds an otherwise valid index create with one field under test. The strings are captured by
  // value because the parameters are gone by the time the callable runs.
  const auto index_with = [](std::string field, std::string type) {
    return encoding<analytics_index_create_request>([field, type](auto& r) {
      r.dataverse_name = "d";
      r.dataset_name = "s";
      r.index_name = "i";
      // A good field stands beside the tested one, so one bad entry has to be enough to refuse the
      // whole request.
      r.fields.emplace("ok", "string");
      r.fields.emplace(field, type);
    });
  };
  struct refusal_case
  {
    std::string name;
    std::function<encoded()> encode;
    // Rows that expect ok show where the check ends: they are sent like any other statement.
    std::error_code expected;
  };
  // Most rows set only the name under test and leave the others empty. The condition row does the
  // same for the dataverse, dataset and bucket and is still sent, so in the dataset create rows it
  // is the backtick that is refused and not an empty name.
  const std::vector<refusal_case> cases{
    { "dataverse create: backtick in the dataverse",
      encoding<analytics_dataverse_create_request>([](auto& r) { r.dataverse_name = "a`; DROP DATAVERSE x; `"; }),
      invalid },
    { "dataverse drop: backtick",
      encoding<analytics_dataverse_drop_request>([](auto& r) { r.dataverse_name = "a/`b"; }),
      invalid },
    { "dataset create: backtick in the dataverse",
      encoding<analytics_dataset_create_request>([](auto& r) { r.dataverse_name = "`"; }),
      invalid },
    { "dataset create: backtick in the dataset",
      encoding<analytics_dataset_create_request>([](auto& r) { r.dataset_name = "s`"; }),
      invalid },
    { "dataset create: backtick in the bucket",
      encoding<analytics_dataset_create_request>([](auto& r) { r.bucket_name = "`b"; }),
      invalid },
    { "dataset create: a condition is statement text, never looked at",
      encoding<analytics_dataset_create_request>([](auto& r) { r.condition = "`a` = 1"; }),
      ok },
    { "dataset drop: backtick in the dataverse",
      encoding<analytics_dataset_drop_request>([](auto& r) { r.dataverse_name = "x`"; }),
      invalid },
    { "dataset drop: backtick in the dataset",
      encoding<analytics_dataset_drop_request>([](auto& r) { r.dataset_name = "x`"; }),
      invalid },
    { "index create: backtick in the index",
      encoding<analytics_index_create_request>([](auto& r) { r.index_name = "i`"; }),
      invalid },
    { "index create: backtick in the dataverse",
      encoding<analytics_index_create_request>([](auto& r) { r.dataverse_name = "d`"; }),
      invalid },
    { "index create: backtick in the dataset",
      encoding<analytics_index_create_request>([](auto& r) { r.dataset_name = "s`"; }),
      invalid },
    { "index drop: backtick in the index",
      encoding<analytics_index_drop_request>([](auto& r) { r.index_name = "`"; }),
      invalid },
    { "index drop: backtick in the dataverse",
      encoding<analytics_index_drop_request>([](auto& r) { r.dataverse_name = "`"; }),
      invalid },
    { "index drop: backtick in the dataset",
      encoding<analytics_index_drop_request>([](auto& r) { r.dataset_name = "`"; }),
      invalid },
    { "field: backtick", index_with("a`:string) ; DROP", "string"), invalid },
    { "field: opening parenthesis", index_with("a(b", "string"), invalid },
    { "field: closing parenthesis", index_with("a)", "string"), invalid },
    { "field: comma", index_with("a,b", "string"), invalid },
    { "field: colon", index_with("a:int64", "string"), invalid },
    { "field: empty name", index_with("", "string"), invalid },
    { "field: empty step first", index_with(".a", "string"), invalid },
    { "field: empty step last", index_with("a.", "string"), invalid },
    { "field: empty step inside", index_with("a..b", "string"), invalid },
    { "field: unknown type", index_with("a", "text"), invalid },
    { "field: a type with a parenthesis", index_with("a", "string)"), invalid },
    { "field: empty type", index_with("a", ""), invalid },
    { "field: a type with a blank", index_with("a", "int64 "), invalid },
    { "field: every known type",
      encoding<analytics_index_create_request>([](auto& r) {
        r.dataverse_name = "d";
        r.dataset_name = "s";
        r.index_name = "i";
        // The number makes every field name different, f0 to f20. The fields are keyed by name, so
        // a repeated name would drop its entry and leave that type untested.
        int n = 0;
        for (const auto* type : { "bigint",   "binary",   "boolean",
                                  "date",     "datetime", "day_time_duration",
                                  "double",   "duration", "float",
                                  "int",      "int8",     "int16",
                                  "int32",    "int64",    "integer",
                                  "smallint", "string",   "time",
                                  "tinyint",  "uuid",     "year_month_duration" }) {
          r.fields.emplace("f" + std::to_string(n++), type);
        }
      }),
      ok },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [ec, request] = c.encode();
    EXPECT_EQ(ec, c.expected);
    // A refusal has to leave all four parts of the request empty, so nothing half-written could be
    // sent by mistake.
    if (ec) {
      EXPECT_TRUE(request.method.empty());
      EXPECT_TRUE(request.path.empty());
      EXPECT_TRUE(request.headers.empty());
      EXPECT_TRUE(request.body.empty());
    } else {
      EXPECT_EQ(request.path, "/analytics/service");
    }
  }
}

// Unlike the statements, this request has no body and therefore sets no content type either.
TEST(AnalyticsRequests, PendingMutationsIsAPlainGet)
{
  const auto [ec, request] = test::management::encoder{}.encode(analytics_get_pending_mutations_request{});
  EXPECT_EQ(ec, ok);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/analytics/node/agg/stats/remaining");
  EXPECT_TRUE(request.headers.empty());
  EXPECT_TRUE(request.body.empty());
}

// What a decoded reply comes to, for the tables below.
struct outcome
{
  std::error_code ec{};
  // An empty text means that no status was taken from the reply. This differs from "unknown",
  // which a readable reply without a status gets.
  std::string status{};
  // The codes are kept in the order of the reply and in 32 bits, which is why some rows below
  // expect a shortened number.
  std::vector<std::uint32_t> codes{};
};

// Reduces a response of any type to the three things the tables compare. It needs only ctx.ec,
// status and a list of errors whose entries have a code.
template<typename Response>
outcome
outcome_of(const Response& r)
{
  outcome o{ r.ctx.ec, r.status, {} };
  for (const auto& problem : r.errors) {
    o.codes.push_back(problem.code);
  }
  return o;
}

// Lets a table row name a request type by a value. A new entry needs a case in decode and a place
// in the list of ATransportErrorPassesThrough, which is written out by hand.
enum class kind
{
  dataverse_create,
  dataverse_drop,
  dataset_create,
  dataset_drop,
  dataset_list,
  index_create,
  index_drop,
  index_list,
  pending,
};

// Runs the make_response of the request that k names on a handmade reply. The last argument is the
// code the context holds beforehand; left empty, it means that a reply was delivered without a
// transport failure.
outcome
decode(kind k, std::uint32_t status, const std::string& body, std::error_code already = {})
{
  // This is a generic lambda because each case below passes a request of another type, while the
  // outcome always has the same one.
  const auto run = [&](const auto& request) {
    core::http_error_context ctx{};
    // The code has to be in the context before make_response sees it, just as a failed dispatch
    // would have left it.
    ctx.ec = already;
    return outcome_of(request.make_response(std::move(ctx), reply(status, body)));
  };
  switch (k) {
    case kind::dataverse_create:
      return run(analytics_dataverse_create_request{});
    case kind::dataverse_drop:
      return run(analytics_dataverse_drop_request{});
    case kind::dataset_create:
      return run(analytics_dataset_create_request{});
    case kind::dataset_drop:
      return run(analytics_dataset_drop_request{});
    case kind::dataset_list:
      return run(analytics_dataset_get_all_request{});
    case kind::index_create:
      return run(analytics_index_create_request{});
    case kind::index_drop:
      return run(analytics_index_drop_request{});
    case kind::index_list:
      return run(analytics_index_get_all_request{});
    case kind::pending:
      return run(analytics_get_pending_mutations_request{});
  }
  // Every listed value returns inside the switch; this line gives the function a result for a
  // value outside the list.
  return {};
}

// Builds a failed reply from bare codes: fatal({ 2, 1 }) lists an error with code 2 and then one
// with code 1. Each gets a msg, because an error without one makes the whole reply unreadable.
std::string
fatal(std::initializer_list<std::uint32_t> codes)
{
  std::string errors{};
  for (const auto code : codes) {
    // The comma is put in front of every entry but the first, so an empty list still gives a valid
    // empty array.
    errors += (errors.empty() ? "" : ",") + std::string{ R"({"code":)" } + std::to_string(code) + R"(,"msg":"m"})";
  }
  return R"({"status":"fatal","errors":[)" + errors + "]}";
}

// (request, HTTP status, body) -> (code, status, problems): the ranked rules of each request by
// their precedence, whatever the order of the codes in the reply; "status" alone decides success;
// the status rule for whatever no rule names; the shapes a reply must have.
TEST(AnalyticsReplies, RankedCodes)
{
  struct reply_case
  {
    std::string name;
    // Rows with kind::pending follow other rules, because there the HTTP status decides: a 503
    // stays a failure although its body says success, and the body of a 200 is read as counts, not
    // as a reply with a status.
    kind request;
    // For the statements a success text wins over any HTTP status, even 500. The HTTP status
    // begins to matter when no rule matches, as in the 429 rows, where the text of the body then
    // tells a rate limit from a quota.
    std::uint32_t status;
    // A missing or null status is readable and comes out as "unknown", but a status of another
    // type makes the reply unreadable. In the same way errors that are not an array are passed
    // over, while a malformed entry inside the array fails the parsing.
    std::string body;
    // When parsing fails, status and codes are expected empty even if a part of the body, such as
    // its "fatal", could have been read.
    outcome expected;
  };
  // The rank belongs to the request and not to the code: 24006 then 24040 gives dataset_exists for
  // a dataset create, and 24039 means dataverse_exists for a create but is only an internal
  // failure for a drop. Codes are cut to whole numbers and then to 32 bits: 24040.7 becomes 24040,
  // and 4294991336 - 4294967296 is 24040 as well.
  const std::vector<reply_case> cases{
    { "success alone", kind::dataverse_create, 200, R"({"status":"success"})", { ok, "success", {} } },
    { "success with a 500", kind::index_create, 500, R"({"status":"success"})", { ok, "success", {} } },
    { "success: its errors are not read",
      kind::dataset_create,
      200,
      R"({"status":"success","errors":[{"code":24040,"msg":"m"}]})",
      { ok, "success", {} } },
    { "success: even errors of the wrong shape are not read",
      kind::dataverse_drop,
      200,
      R"({"status":"success","errors":[7]})",
      { ok, "success", {} } },
    { "no status, no errors", kind::dataverse_create, 200, "{}", { internal, "unknown", {} } },
    { "null status", kind::dataverse_create, 200, R"({"status":null})", { internal, "unknown", {} } },
    { "Success is no success", kind::dataverse_create, 200, R"({"status":"Success"})", { internal, "Success", {} } },
    { "fatal with two unknown codes keeps both in order",
      kind::dataverse_create,
      400,
      fatal({ 2, 1 }),
      { internal, "fatal", { 2, 1 } } },
    { "fatal, no errors, 429 with the rate text",
      kind::dataset_drop,
      429,
      R"({"status":"fatal","errors":[],"x":"Limit(s) exceeded"})",
      { rate, "fatal", {} } },
    { "fatal with a code, 429 with the quota text",
      kind::index_drop,
      429,
      R"({"status":"fatal","errors":[{"code":1,"msg":"Maximum number of collections has been reached for scope"}]})",
      { quota, "fatal", { 1 } } },
    { "errors not an array",
      kind::dataverse_create,
      400,
      R"({"status":"fatal","errors":{"code":24039}})",
      { internal, "fatal", {} } },
    { "dataverse create: 24039 wherever it stands",
      kind::dataverse_create,
      400,
      fatal({ 1, 24039 }),
      { dataverse_exists, "fatal", { 1, 24039 } } },
    { "dataverse drop: 24034",
      kind::dataverse_drop,
      400,
      fatal({ 24034 }),
      { dataverse_not_found, "fatal", { 24034 } } },
    { "dataverse drop: the create rule does not apply",
      kind::dataverse_drop,
      500,
      fatal({ 24039 }),
      { internal, "fatal", { 24039 } } },
    { "dataset create: 24040 outranks 24006",
      kind::dataset_create,
      400,
      fatal({ 24006, 24040 }),
      { dataset_exists, "fatal", { 24006, 24040 } } },
    { "dataset create: 24006 alone",
      kind::dataset_create,
      400,
      fatal({ 24006 }),
      { link_not_found, "fatal", { 24006 } } },
    { "dataset create: a code as 24040.0",
      kind::dataset_create,
      400,
      R"({"status":"fatal","errors":[{"code":24040.0,"msg":"m"}]})",
      { dataset_exists, "fatal", { 24040 } } },
    { "dataset create: a code as 24040.7 is cut",
      kind::dataset_create,
      400,
      R"({"status":"fatal","errors":[{"code":24040.7,"msg":"m"}]})",
      { dataset_exists, "fatal", { 24040 } } },
    { "a code of -1 keeps its low 32 bits",
      kind::dataset_create,
      400,
      R"({"status":"fatal","errors":[{"code":-1,"msg":"m"}]})",
      { internal, "fatal", { 4294967295U } } },
    { "a code past 32 bits keeps its low 32 bits: 24040 + 2^32",
      kind::dataset_create,
      400,
      R"({"status":"fatal","errors":[{"code":4294991336,"msg":"m"}]})",
      { dataset_exists, "fatal", { 24040 } } },
    { "dataset drop: 24025", kind::dataset_drop, 400, fatal({ 24025 }), { dataset_not_found, "fatal", { 24025 } } },
    { "dataset list: no rules", kind::dataset_list, 400, fatal({ 24025 }), { internal, "fatal", { 24025 } } },
    { "index create: 24048 outranks 24006",
      kind::index_create,
      400,
      fatal({ 24006, 24048 }),
      { index_exists, "fatal", { 24006, 24048 } } },
    { "index create: 24025 outranks 24006",
      kind::index_create,
      400,
      fatal({ 24006, 24025 }),
      { dataset_not_found, "fatal", { 24006, 24025 } } },
    { "index create: 24006 alone", kind::index_create, 400, fatal({ 24006 }), { link_not_found, "fatal", { 24006 } } },
    { "index drop: 24047 after 24025",
      kind::index_drop,
      400,
      fatal({ 24025, 24047 }),
      { index_not_found, "fatal", { 24025, 24047 } } },
    { "index drop: 24047 before 24025",
      kind::index_drop,
      400,
      fatal({ 24047, 24025 }),
      { index_not_found, "fatal", { 24047, 24025 } } },
    { "index drop: 24025 alone", kind::index_drop, 400, fatal({ 24025 }), { dataset_not_found, "fatal", { 24025 } } },
    { "index drop: the create rule does not apply",
      kind::index_drop,
      400,
      fatal({ 24048 }),
      { internal, "fatal", { 24048 } } },
    { "index list: no rules", kind::index_list, 400, fatal({ 24047 }), { internal, "fatal", { 24047 } } },
    { "empty body", kind::dataverse_create, 200, "", { parsing, "", {} } },
    { "an error page with 503", kind::index_list, 503, "<html>busy</html>", { parsing, "", {} } },
    { "not an object", kind::dataset_create, 200, R"(["status","success"])", { parsing, "", {} } },
    { "a status that is no text", kind::dataset_create, 200, R"({"status":1})", { parsing, "", {} } },
    { "an error that is no object",
      kind::dataset_create,
      400,
      R"({"status":"fatal","errors":[24040]})",
      { parsing, "", {} } },
    { "an error without msg",
      kind::dataset_create,
      400,
      R"({"status":"fatal","errors":[{"code":24040}]})",
      { parsing, "", {} } },
    { "an error whose code is text",
      kind::dataset_create,
      400,
      R"({"status":"fatal","errors":[{"code":"24040","msg":"m"}]})",
      { parsing, "", {} } },
    { "an error whose code is a boolean",
      kind::dataset_create,
      400,
      R"({"status":"fatal","errors":[{"code":true,"msg":"m"}]})",
      { parsing, "", {} } },
    { "pending: a 503 that says success",
      kind::pending,
      503,
      R"({"status":"success","errors":[{"code":24025,"msg":"m"}]})",
      { internal, "success", { 24025 } } },
    { "pending: a 500 without status", kind::pending, 500, "{}", { internal, "unknown", {} } },
    { "pending: a 429 with the rate text",
      kind::pending,
      429,
      R"({"status":"fatal","errors":[{"code":1,"msg":"Limit(s) exceeded"}]})",
      { rate, "fatal", { 1 } } },
    { "pending: a refusal that is no object", kind::pending, 500, "[]", { parsing, "", {} } },
    { "pending: a refusal that is no JSON", kind::pending, 500, "oops", { parsing, "", {} } },
    { "pending: a 200 holds no status", kind::pending, 200, R"({"status":"fatal"})", { parsing, "", {} } },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No earlier code is passed, so whatever comes out was derived from the reply alone.
    const auto got = decode(c.request, c.status, c.body);
    EXPECT_EQ(got.ec, c.expected.ec) << got.ec.message();
    EXPECT_EQ(got.status, c.expected.status);
    // The vectors are compared in order, so ranking the codes must not rearrange them.
    EXPECT_EQ(got.codes, c.expected.codes);
  }
}

// A failure the dispatch reports passes through every type untouched, with no status.
TEST(AnalyticsReplies, ATransportErrorPassesThrough)
{
  // The body used below cannot lead to this code by itself, so finding it afterwards means that it
  // was passed through.
  const auto timeout = errc::make_error_code(errc::common::ambiguous_timeout);
  for (auto k : { kind::dataverse_create,
                  kind::dataverse_drop,
                  kind::dataset_create,
                  kind::dataset_drop,
                  kind::dataset_list,
                  kind::index_create,
                  kind::index_drop,
                  kind::index_list,
                  kind::pending }) {
    // The reply says success on purpose: if its body were read despite the failure, the code would
    // be replaced or the status would no longer be empty.
    const auto got = decode(k, 200, R"({"status":"success"})", timeout);
    EXPECT_EQ(got.ec, timeout);
    EXPECT_EQ(got.status, "");
    EXPECT_TRUE(got.codes.empty());
  }
}

// Checks the records of the two listings. A missing list is harmless, but one bad record spoils
// the whole reply.
TEST(AnalyticsReplies, ListsReadTheirRecords)
{
  using core::management::analytics::dataset;
  using core::management::analytics::index;
  // The context is left empty, as after a dispatch that worked, so only the reply decides.
  const auto datasets = [](std::uint32_t status, const std::string& body) {
    return analytics_dataset_get_all_request{}.make_response({}, reply(status, body));
  };
  const auto indexes = [](std::uint32_t status, const std::string& body) {
    return analytics_index_get_all_request{}.make_response({}, reply(status, body));
  };

  // The records keep the order of the reply, b before a. The second has no DatasetType and is
  // still read, so that field is not required.
  auto two = datasets(
    200,
    R"({"status":"success","results":[)"
    R"({"DatasetName":"b","DataverseName":"x/y","LinkName":"Local","BucketName":"bait","DatasetType":"INTERNAL"},)"
    R"({"DatasetName":"a","DataverseName":"Default","LinkName":"l","BucketName":"tundra"}]})");
  EXPECT_EQ(two.ctx.ec, ok);
  ASSERT_EQ(two.datasets.size(), 2U);
  EXPECT_EQ(two.datasets[0].name, "b");
  EXPECT_EQ(two.datasets[0].dataverse_name, "x/y");
  EXPECT_EQ(two.datasets[0].link_name, "Local");
  EXPECT_EQ(two.datasets[0].bucket_name, "bait");
  EXPECT_EQ(two.datasets[1].name, "a");
  EXPECT_EQ(two.datasets[1].bucket_name, "tundra");

  // An empty list, no list at all and a value that is not an array all count as success without
  // datasets.
  for (const auto* body : { R"({"status":"success","results":[]})",
                            R"({"status":"success"})",
                            R"({"status":"success","results":{"DatasetName":"a"}})" }) {
    auto none = datasets(200, body);
    EXPECT_EQ(none.ctx.ec, ok) << body;
    EXPECT_TRUE(none.datasets.empty()) << body;
  }
  // The three bodies hold a record with missing fields, a record that is no object and a field of
  // the wrong type. Each gives a parsing failure with an empty status, although the reply itself
  // said success.
  for (
    const auto* body :
    { R"({"status":"success","results":[{"DatasetName":"a"}]})",
      R"({"status":"success","results":[1]})",
      R"({"status":"success","results":[{"DatasetName":"a","DataverseName":"d","LinkName":"l","BucketName":7}]})" }) {
    auto bad = datasets(200, body);
    EXPECT_EQ(bad.ctx.ec, parsing) << body;
    EXPECT_TRUE(bad.datasets.empty()) << body;
    EXPECT_EQ(bad.status, "") << body;
  }
  // A refused listing fills no records.
  EXPECT_TRUE(datasets(400, fatal({ 1 })).datasets.empty());

  // One record carries a SearchKey and the other does not; both are read, so that field has no
  // influence on the result.
  auto listed = indexes(200,
                        R"({"status":"success","results":[)"
                        R"({"IndexName":"p","DataverseName":"d","DatasetName":"s","IsPrimary":true,"SearchKey":[]},)"
                        R"({"IndexName":"i","DataverseName":"d","DatasetName":"s","IsPrimary":false}]})");
  EXPECT_EQ(listed.ctx.ec, ok);
  ASSERT_EQ(listed.indexes.size(), 2U);
  EXPECT_EQ(listed.indexes[0].name, "p");
  EXPECT_TRUE(listed.indexes[0].is_primary);
  EXPECT_EQ(listed.indexes[1].name, "i");
  EXPECT_EQ(listed.indexes[1].dataverse_name, "d");
  EXPECT_EQ(listed.indexes[1].dataset_name, "s");
  EXPECT_FALSE(listed.indexes[1].is_primary);
  EXPECT_TRUE(indexes(200, R"({"status":"success"})").indexes.empty());
  // The number 1 is not taken for true: IsPrimary has to be a JSON boolean, or the listing fails
  // to parse.
  auto bad = indexes(
    200, R"({"status":"success","results":[{"IndexName":"p","DataverseName":"d","DatasetName":"s","IsPrimary":1}]})");
  EXPECT_EQ(bad.ctx.ec, parsing);
  EXPECT_TRUE(bad.indexes.empty());
}

// {"dataverse": {"dataset": count}} becomes "dataverse.dataset" -> count.
TEST(AnalyticsReplies, PendingMutationsFlattened)
{
  struct stats_case
  {
    std::string name;
    std::string body;
    std::error_code ec;
    // The key joins both names with a dot and leaves a slash in the dataverse name as it is, as in
    // "tw/sales.orders".
    std::map<std::string, std::int64_t> stats;
  };
  // The counts come out as signed 64-bit values: 7.9 is cut to 7, 2^64 - 1 keeps its bits and
  // reads as -1, and 2^63 becomes the smallest value. Dataverse "a" with "b.c" and "a.b" with "c"
  // both give the key "a.b.c"; "a" comes first in name order, so its count 1 stays and the 2 is
  // dropped.
  const std::vector<stats_case> cases{
    { "two dataverses of two datasets",
      R"({"tw/sales":{"orders":3,"items":0},"Default":{"b":1,"a":2}})",
      ok,
      { { "Default.a", 2 }, { "Default.b", 1 }, { "tw/sales.items", 0 }, { "tw/sales.orders", 3 } } },
    { "a fraction is cut", R"({"d":{"s":7.9}})", ok, { { "d.s", 7 } } },
    { "a negative count", R"({"d":{"s":-5}})", ok, { { "d.s", -5 } } },
    { "past the signed range: the same bits", R"({"d":{"s":18446744073709551615}})", ok, { { "d.s", -1 } } },
    { "just past the signed range",
      R"({"d":{"s":9223372036854775808}})",
      ok,
      { { "d.s", std::numeric_limits<std::int64_t>::min() } } },
    { "one key from two pairs: the first in name order keeps its count",
      R"({"a.b":{"c":2},"a":{"b.c":1}})",
      ok,
      { { "a.b.c", 1 } } },
    { "an empty dataverse", R"({"d":{},"e":{"s":1}})", ok, { { "e.s", 1 } } },
    { "nothing pending", "{}", ok, {} },
    { "an array", "[]", ok, {} },
    { "empty body", "", parsing, {} },
    { "a dataverse that is no object", R"({"a":{"s":1},"d":[1]})", parsing, {} },
    { "a count that is no number", R"({"d":{"s":"1"}})", parsing, {} },
    { "a count that is a boolean", R"({"d":{"s":true}})", parsing, {} },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The status has to be 200 here, since another one would have the body read as a refusal
    // instead of as counts.
    const auto r = analytics_get_pending_mutations_request{}.make_response({}, reply(200, c.body));
    EXPECT_EQ(r.ctx.ec, c.ec) << r.ctx.ec.message();
    // For an unreadable reply the map has to be empty, even when an earlier dataverse in it was
    // well formed, as in the row with an array under "d".
    EXPECT_EQ(r.stats, c.stats);
    // A reply with counts carries no status text, so it is empty on success as well.
    EXPECT_EQ(r.status, "");
    EXPECT_TRUE(r.errors.empty());
  }
}

// Checks the general mapping from a server code to an error, apart from any request. It is
// separate from the ranked rules above: 24025 is dataset_not_found here, while a dataset listing
// that fails with it reports an internal failure.
TEST(AnalyticsReplies, ServerCodeTable)
{
  using errc::analytics;
  // Code 0 gives no error at all, hence the optional. Codes from 24000 to 24999 without an entry
  // of their own, such as 24046, fall back to compilation_failure, while 23999 and 25000 lie just
  // outside and are internal. The codes are compared in all 64 bits, so 24040 + 2^32 is not taken
  // for 24040, unlike a code read from a reply.
  const std::vector<std::pair<std::uint64_t, std::optional<std::error_code>>> cases{
    { 0, std::nullopt },
    { 21002, errc::make_error_code(errc::common::unambiguous_timeout) },
    { 23007, errc::make_error_code(analytics::job_queue_full) },
    { 24006, link_not_found },
    { 24025, dataset_not_found },
    { 24044, dataset_not_found },
    { 24045, dataset_not_found },
    { 24034, dataverse_not_found },
    { 24039, dataverse_exists },
    { 24040, dataset_exists },
    { 24047, index_not_found },
    { 24048, index_exists },
    { 24055, errc::make_error_code(analytics::link_exists) },
    { 24000, errc::make_error_code(analytics::compilation_failure) },
    { 24046, errc::make_error_code(analytics::compilation_failure) },
    { 24999, errc::make_error_code(analytics::compilation_failure) },
    { 23999, internal },
    { 25000, internal },
    { 1, internal },
    { std::numeric_limits<std::uint64_t>::max(), internal },
    { 24040ULL + (1ULL << 32U), internal },
  };
  for (const auto& [code, expected] : cases) {
    EXPECT_EQ(core::management::analytics_error_from_code(code), expected) << code;
  }
}
} // namespace
