/*
 * Tests how a query response's HTTP status and JSON header become an error, a retry decision and a
 * context for diagnostics. Each table row gives a status and header text; the loop parses the
 * text, hands it to `parse_query_error` together with the `enrich` callback, and compares every
 * part of the result. The rows fall into three groups: nothing reported, errors the server
 * reported, and headers that cannot be read. A short second test makes the call without the
 * callback.
 */
#include "core/quellar/query_error_parser.hxx"

#include "core/quellar/error_codes.hxx"
#include "core/utils/json.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {
namespace quellar = tarnwick::core::quellar;
namespace json = tarnwick::core::utils::json;

// Passed to every call, yet no expected context contains it: the parser is not expected to add the
// id itself.
const std::string ccid = "0d7e3a54-8c55-4bde-8f5e-94a1b0a3c2e7";

// What the operation adds about its attempts; the parser must call it before choosing the code.
void
enrich(quellar::error& e)
{
  EXPECT_EQ(e.ec.value(), 0);
  // These three values appear again as literal text in `server_ctx`, so a change to one place
  // needs the same change in the other.
  e.ctx()["retry_attempts"] = 2U;
  e.ctx()["last_dispatched_to"] = "127.0.0.1:8095";
  e.ctx()["last_dispatched_from"] = "127.0.0.1:50000";
}

// The context of a server error whose "errors" are `errors_text`, as compact text.
std::string
server_ctx(const std::string& status, const std::string& errors_text)
{
  // The members stand in alphabetical order because nlohmann's default object type sorts its keys,
  // and the comparison is made on text. The status is a number in the call but a quoted string in
  // the context.
  return R"({"errors":)" + errors_text + R"(,"http_status":")" + status +
         R"(","last_dispatched_from":"127.0.0.1:50000","last_dispatched_to":"127.0.0.1:8095","retry_attempts":2})";
}

struct parse_case
{
  std::string name;
  std::uint32_t status;
  std::string header;
  std::error_code ec;
  // True only when each entry carries `"retriable":true`. One entry that says false, or has no
  // such member, turns the whole result to false, wherever it stands in the array.
  bool retriable;
  // Filled only when the header could not be read. For errors the server reported it stays empty,
  // and the server's own text goes into `properties` instead.
  std::string message;
  // Present only with `query_error`. The credential and timeout codes say enough by themselves,
  // and an unreadable header has no entry to describe.
  std::optional<quellar::query_error_properties> properties;
  // compact JSON text of the context
  std::string ctx;
};

TEST(QuellarQueryErrorParser, CodesVotesPropertiesAndContext)
{
  // A default error code has the value 0 and means no error. A missing or empty "errors" array
  // leads here whatever the status, even 500 or 401, and the context then stays empty in spite of
  // `enrich`.
  const std::error_code none{};
  // Used when the header has the wrong shape. Reading is all or nothing: if the first entry is
  // fine and votes for a retry but the second has the code "x", the result is not retriable and
  // its context is `{}`, with no trace of the first entry or of what `enrich` adds.
  const std::error_code generic = quellar::errc::generic_quellar_error;
  const std::error_code query_error = quellar::errc::query_error;
  // Comes from code 20000, or from status 401 with an ordinary code such as 1000. An empty array
  // with 401 does not count, as there is no error to translate.
  const std::error_code credential = quellar::errc::invalid_credential;
  // Comes from code 21002. When 20000 and 21002 both occur, the later one in the array decides, so
  // the two orders are both listed.
  const std::error_code timeout = quellar::errc::timeout;
  // For `query_error`, the entry that ends up in `properties` is one that blocks the retry if
  // there is one: 23000 with a yes vote followed by 24045 without a vote gives 24045. Entries with
  // code 0 are skipped unless there is nothing else, and then the last is taken. Codes are cut to
  // 32 bits before they are compared or stored: 4294967297 is 2^32 + 1 and becomes 1, and
  // 4294987296 becomes 20000 and so counts as a credential error.
  const std::vector<parse_case> cases{
    { "no errors, status 500", 500, R"({"requestID":"r","signature":{"*":"*"}})", none, false, "", std::nullopt, "{}" },
    { "empty errors with 401", 401, R"({"errors":[]})", none, false, "", std::nullopt, "{}" },
    { "20000 without a vote",
      200,
      R"({"errors":[{"code":20000,"msg":"bad creds"}]})",
      credential,
      false,
      "",
      std::nullopt,
      server_ctx("200", R"([{"code":20000,"msg":"bad creds"}])") },
    { "401 with any code",
      401,
      R"({"errors":[{"code":1000,"msg":"m"}]})",
      credential,
      false,
      "",
      std::nullopt,
      server_ctx("401", R"([{"code":1000,"msg":"m"}])") },
    { "21002 then 20000: the last special code",
      200,
      R"({"errors":[{"code":21002,"msg":"t"},{"code":20000,"msg":"c"}]})",
      credential,
      false,
      "",
      std::nullopt,
      server_ctx("200", R"([{"code":21002,"msg":"t"},{"code":20000,"msg":"c"}])") },
    { "20000 then 21002: the last special code",
      503,
      R"({"errors":[{"code":20000,"msg":"c"},{"code":21002,"msg":"t"}]})",
      timeout,
      false,
      "",
      std::nullopt,
      server_ctx("503", R"([{"code":20000,"msg":"c"},{"code":21002,"msg":"t"}])") },
    { "all vote for a retry",
      503,
      R"({"errors":[{"code":23000,"msg":"busy","retriable":true},{"code":23007,"msg":"full","retriable":true}]})",
      query_error,
      true,
      "",
      quellar::query_error_properties{ 23000, "busy" },
      server_ctx("503", R"([{"code":23000,"msg":"busy"},{"code":23007,"msg":"full"}])") },
    { "a missing vote is a no; it describes the failure",
      503,
      R"({"errors":[{"code":23000,"msg":"busy","retriable":true},{"code":24045,"msg":"no such dataset"}]})",
      query_error,
      false,
      "",
      quellar::query_error_properties{ 24045, "no such dataset" },
      server_ctx("503", R"([{"code":23000,"msg":"busy"},{"code":24045,"msg":"no such dataset"}])") },
    { "an explicit no comes first",
      400,
      R"({"errors":[{"code":24000,"msg":"syntax","retriable":false},{"code":23000,"msg":"busy","retriable":true}]})",
      query_error,
      false,
      "",
      quellar::query_error_properties{ 24000, "syntax" },
      server_ctx("400", R"([{"code":24000,"msg":"syntax"},{"code":23000,"msg":"busy"}])") },
    { "code 0 is passed over for the description",
      400,
      R"({"errors":[{"code":0,"msg":"zero"},{"code":5,"msg":"five"}]})",
      query_error,
      false,
      "",
      quellar::query_error_properties{ 5, "five" },
      server_ctx("400", R"([{"code":0,"msg":"zero"},{"code":5,"msg":"five"}])") },
    { "only code 0: the last entry",
      400,
      R"({"errors":[{"code":0,"msg":"a","retriable":true},{"code":0,"msg":"b","retriable":true}]})",
      query_error,
      true,
      "",
      quellar::query_error_properties{ 0, "b" },
      server_ctx("400", R"([{"code":0,"msg":"a"},{"code":0,"msg":"b"}])") },
    { "codes keep their low 32 bits",
      400,
      R"({"errors":[{"code":-5,"msg":"neg"},{"code":4294967297,"msg":"wide"}]})",
      query_error,
      false,
      "",
      quellar::query_error_properties{ -5, "neg" },
      server_ctx("400", R"([{"code":-5,"msg":"neg"},{"code":1,"msg":"wide"}])") },
    { "2^32 + 20000 is 20000",
      200,
      R"({"errors":[{"code":4294987296,"msg":"c"}]})",
      credential,
      false,
      "",
      std::nullopt,
      server_ctx("200", R"([{"code":20000,"msg":"c"}])") },
    { "other members of an entry are ignored",
      500,
      R"({"errors":[{"code":1,"msg":"m","extra":{"deep":[1]},"retriable":false}],"status":"errors"})",
      query_error,
      false,
      "",
      quellar::query_error_properties{ 1, "m" },
      server_ctx("500", R"([{"code":1,"msg":"m"}])") },
    { "errors is an object",
      500,
      R"({"errors":{"code":1,"msg":"m"}})",
      generic,
      false,
      "Could not parse errors from server response - expected JSON array",
      std::nullopt,
      "{}" },
    { "errors is null",
      500,
      R"({"errors":null})",
      generic,
      false,
      "Could not parse errors from server response - expected JSON array",
      std::nullopt,
      "{}" },
    { "retriable as a string",
      503,
      R"({"errors":[{"code":23000,"msg":"busy","retriable":"true"}]})",
      generic,
      false,
      "Could not parse error from server response - 'retriable' was not boolean",
      std::nullopt,
      "{}" },
    { "no msg",
      503,
      R"({"errors":[{"code":23000}]})",
      generic,
      false,
      "Could not parse error from server response - could not find 'msg' field",
      std::nullopt,
      "{}" },
    { "msg not a string",
      503,
      R"({"errors":[{"code":23000,"msg":7}]})",
      generic,
      false,
      "Could not parse error from server response - 'msg' field was not string",
      std::nullopt,
      "{}" },
    { "no code",
      503,
      R"({"errors":[{"msg":"m"}]})",
      generic,
      false,
      "Could not parse error from server response - could not find 'code' field",
      std::nullopt,
      "{}" },
    { "floating-point code",
      503,
      R"({"errors":[{"code":24045.0,"msg":"m"}]})",
      generic,
      false,
      "Could not parse error from server response - 'code' field was not an integer",
      std::nullopt,
      "{}" },
    { "boolean code",
      503,
      R"({"errors":[{"code":true,"msg":"m"}]})",
      generic,
      false,
      "Could not parse error from server response - 'code' field was not an integer",
      std::nullopt,
      "{}" },
    { "a bad later entry drops what was read",
      503,
      R"({"errors":[{"code":23000,"msg":"busy","retriable":true},{"code":"x","msg":"m"}]})",
      generic,
      false,
      "Could not parse error from server response - 'code' field was not an integer",
      std::nullopt,
      "{}" },
    { "an entry that is not an object",
      503,
      R"({"errors":[{"code":1,"msg":"m"},"oops"]})",
      generic,
      false,
      "Could not parse error from server response - expected JSON object",
      std::nullopt,
      "{}" },
    { "a header that is not an object",
      200,
      R"([{"errors":[]}])",
      generic,
      false,
      "Could not parse server response - expected JSON object",
      std::nullopt,
      "{}" },
  };
  for (const auto& c : cases) {
    const auto parsed = quellar::parse_query_error(c.status, json::parse_json_text(c.header), ccid, enrich);
    EXPECT_EQ(parsed.err.ec, c.ec) << c.name;
    // The error converts to true exactly when its code is non-zero, so callers can test the error
    // itself; the rows expecting `none` cover the false side.
    EXPECT_EQ(static_cast<bool>(parsed.err), c.ec.value() != 0) << c.name;
    EXPECT_EQ(parsed.retriable, c.retriable) << c.name;
    EXPECT_EQ(parsed.err.message, c.message) << c.name;
    // Must be an ASSERT: the lines below dereference both optionals, and going on after a mismatch
    // would read an empty one. A failure here also ends the loop, so later rows are not checked.
    ASSERT_EQ(parsed.err.properties.has_value(), c.properties.has_value()) << c.name;
    if (c.properties) {
      EXPECT_EQ(parsed.err.properties->code, c.properties->code) << c.name;
      EXPECT_EQ(parsed.err.properties->server_message, c.properties->server_message) << c.name;
    }
    // Comparing the whole text also catches members that should not be there, such as "retriable"
    // or "extra", which are left out of the copied entries.
    EXPECT_EQ(json::json_to_text(parsed.err.ctx()), c.ctx) << c.name;
  }
}

TEST(QuellarQueryErrorParser, WorksWithoutEnrichment)
{
  // The callback is optional. Without it the context holds just what the parser knows itself, the
  // errors and the status, and the code is chosen as usual.
  const auto parsed =
    quellar::parse_query_error(503, json::parse_json_text(R"({"errors":[{"code":23000,"msg":"busy"}]})"), ccid);
  EXPECT_EQ(parsed.err.ec, quellar::errc::query_error);
  EXPECT_EQ(json::json_to_text(parsed.err.ctx()), R"({"errors":[{"code":23000,"msg":"busy"}],"http_status":"503"})");
}
} // namespace
