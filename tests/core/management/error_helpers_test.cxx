#include "core/error_codes.hxx"
#include "core/management/error_helpers.hxx"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {
using namespace tarnwick;
using core::management::error_code_for_http_status;
using core::management::error_code_for_query_error;
using core::management::line_holds_apart;
using core::management::line_holds_in_order;
using core::management::query_index_limit_error;

constexpr const char* index_limit = "Limit for number of indexes that can be created per scope has been reached";

// Unexpected statuses of management requests: only a 429 with one of the two limit texts is
// more than an internal server failure, and the rate limit wins when both appear.
TEST(ManagementErrorHelpers, HttpStatusToErrorCode)
{
  struct http_case
  {
    std::uint32_t status;
    std::string body;
    std::error_code expected;
  };
  const auto rate = errc::make_error_code(errc::common::rate_limited);
  const auto quota = errc::make_error_code(errc::common::quota_limited);
  const auto internal = errc::make_error_code(errc::common::internal_server_failure);
  const std::vector<http_case> cases{
    { 429, "Limit(s) exceeded [num_concurrent_requests]", rate },
    { 429, "Maximum number of collections has been reached for scope \"s\"", quota },
    { 429, "Maximum number of collections has been reached for scope; Limit(s) exceeded", rate },
    { 429, "", internal },
    { 429, "limit(s) exceeded", internal },
    { 503, "Limit(s) exceeded", internal },
    { 500, "Maximum number of collections has been reached for scope", internal },
    { 404, "Not found", internal },
    { 200, "", internal },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    EXPECT_EQ(error_code_for_http_status(c.status, c.body), c.expected);
  }
}

// The query service's limit and permission errors, and nothing else.
TEST(ManagementErrorHelpers, QueryIndexLimitError)
{
  struct limit_case
  {
    std::uint64_t code;
    std::string message;
    std::optional<std::error_code> expected;
  };
  const auto rate = errc::make_error_code(errc::common::rate_limited);
  const std::vector<limit_case> cases{
    { 1190, "", std::nullopt },
    { 1191, "", rate },
    { 1192, "", rate },
    { 1193, "", rate },
    { 1194, "", rate },
    { 1195, "", std::nullopt },
    { 5000, std::string{ "GSI CreateIndex() - cause: " } + index_limit, errc::common::quota_limited },
    { 5000, "Index already exists", std::nullopt },
    { 4000, index_limit, std::nullopt },
    { 13014, "User does not have credentials to run index operations", errc::common::authentication_failure },
    { 0, "", std::nullopt },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.message);
    EXPECT_EQ(query_index_limit_error(c.code, c.message), c.expected);
  }
}

// The full mapping of query service errors: rows are tried in order, message texts are matched
// case-sensitively except for the initials that either case may spell, and a pattern pair matches
// only within one line of the message.
TEST(ManagementErrorHelpers, QueryErrorToErrorCode)
{
  struct query_case
  {
    std::uint64_t code;
    std::string message;
    std::uint64_t reason;
    std::optional<std::error_code> expected;
  };
  const std::vector<query_case> cases{
    { 1065, "", 0, errc::common::invalid_argument },
    { 1080, "", 0, errc::common::unambiguous_timeout },
    { 3000, "syntax error", 0, errc::common::parsing_failure },
    { 4040, "", 0, errc::query::prepared_statement_failure },
    { 4090, "", 0, errc::query::prepared_statement_failure },
    { 4041, "", 0, errc::query::planning_failure },
    { 4000, "", 0, errc::query::planning_failure },
    { 4999, "", 0, errc::query::planning_failure },
    { 4300, "", 0, errc::common::index_exists },
    { 5000, "The index #primary already exists.", 0, errc::common::index_exists },
    { 5000, "Index ix1 already exist", 0, errc::common::index_exists },
    { 5000, "GSI index ix1 not found.", 0, errc::common::index_not_found },
    { 5000, "Index ix1 Not Found", 0, errc::common::index_not_found },
    { 5000, "Index does not exist", 0, errc::common::index_not_found },
    { 5000, "INDEX ix1 already exists", 0, std::nullopt },
    { 5000, "index\tix1 already exists", 0, std::nullopt },
    { 5000, "index ix1 NOT FOUND", 0, std::nullopt },
    // the pair must share a line, either line break ends it
    { 5000, "index ix1\nnot found", 0, std::nullopt },
    { 5000, "index ix1\ralready exists", 0, std::nullopt },
    { 5000, "first line\nindex ix1 not found", 0, errc::common::index_not_found },
    { 5000, "already exists before index ix1", 0, std::nullopt },
    { 5000, "Keyspace not found: Bucket Not Found", 0, errc::common::bucket_not_found },
    { 5000, "index ix1 already exists; Bucket Not Found", 0, errc::common::index_exists },
    { 5000, "Bucket Not Found; index ix1 not found", 0, errc::common::index_not_found },
    { 5000, index_limit, 0, errc::common::quota_limited },
    { 5000, "something else", 0, std::nullopt },
    { 5000, "", 0, std::nullopt },
    { 12003, "", 0, errc::common::bucket_not_found },
    { 12004, "", 0, errc::common::index_not_found },
    { 12016, "", 0, errc::common::index_not_found },
    { 12009, "CAS mismatch", 17012, errc::common::cas_mismatch },
    { 12009, "", 12033, errc::common::cas_mismatch },
    { 12009, "", 17012, errc::key_value::document_exists },
    { 12009, "", 17014, errc::key_value::document_not_found },
    { 12009, "cas mismatch", 0, errc::query::dml_failure },
    { 12000, "", 0, errc::query::index_failure },
    { 12999, "", 0, errc::query::index_failure },
    { 13014, "", 0, errc::common::authentication_failure },
    { 14000, "", 0, errc::query::index_failure },
    { 14999, "", 0, errc::query::index_failure },
    { 1191, "", 0, errc::common::rate_limited },
    { 1194, "", 0, errc::common::rate_limited },
    { 999, "", 0, std::nullopt },
    { 1195, "", 0, std::nullopt },
    { 13015, "", 0, std::nullopt },
    { 15000, "", 0, std::nullopt },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " reason " + std::to_string(c.reason) + " \"" + c.message + "\"");
    EXPECT_EQ(error_code_for_query_error(c.code, c.message, c.reason), c.expected);
  }
}

// The two searches of two texts on one line: "first.+second" with every letter as written (the
// management service's refusals), and "first.*second" where an upper-case letter stands for both
// cases (the query service's index patterns, "[iI]ndex .*[nN]ot [fF]ound").
TEST(ManagementErrorHelpers, LinePatterns)
{
  enum class kind
  {
    apart,
    in_order,
  };
  struct pattern_case
  {
    kind search;
    std::string first;
    std::string second;
    std::string message;
    bool found;
  };
  const std::string scope{ "Scope with name " };
  const std::string missing{ " is not found" };
  const std::vector<pattern_case> cases{
    { kind::apart, scope, missing, R"(Scope with name "s" is not found)", true },
    { kind::apart, scope, missing, "Scope with name s is not found", true },
    { kind::apart, scope, missing, "x; Scope with name s is not found; y", true },
    { kind::apart, scope, missing, "line\nScope with name s is not found", true },
    // ".+" needs a character between the two texts: the blank that ends one does not count twice
    { kind::apart, scope, missing, "Scope with name  is not found", false },
    { kind::apart, scope, missing, "Scope with name is not found", false },
    { kind::apart, scope, missing, "Scope with name   is not found", true },
    // case as written
    { kind::apart, scope, missing, "scope with name s is not found", false },
    { kind::apart, scope, missing, "SCOPE WITH NAME S IS NOT FOUND", false },
    { kind::apart, scope, missing, "Scope with name s Is not found", false },
    // one line, the second after the first
    { kind::apart, scope, missing, "Scope with name s\n is not found", false },
    { kind::apart, scope, missing, "Scope with name s\r is not found", false },
    { kind::apart, scope, missing, " is not found Scope with name s", false },
    { kind::apart, scope, missing, "Scope with name s is not foun", false },
    { kind::apart, scope, missing, "", false },
    // a later first text on the line may still be followed by the second
    { kind::apart, "a", "b", "ab ab", true },
    { kind::apart, "a", "b", "ab", false },
    // ".*": nothing between is enough; an upper-case letter of the pattern takes both cases
    { kind::in_order, "Index ", "already exist", "Index ix already exists", true },
    { kind::in_order, "Index ", "already exist", "index already exists", true },
    { kind::in_order, "Index ", "already exist", "INDEX ix already exist", false },
    { kind::in_order, "Index ", "already exist", "index ix Already exist", false },
    { kind::in_order, "Index ", "Not Found", "index ix not found", true },
    { kind::in_order, "Index ", "Not Found", "index ix nOT fOUND", false },
    { kind::in_order, "Index ", "Not Found", "index ix\nnot found", false },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + "|" + c.second + "|" + c.message);
    const bool found = c.search == kind::apart ? line_holds_apart(c.message, c.first, c.second)
                                               : line_holds_in_order(c.message, c.first, c.second);
    EXPECT_EQ(found, c.found);
  }
}

// A server message of several megabytes on one line is matched without running out of stack (a
// backtracking regular expression matcher recurses once per character).
TEST(ManagementErrorHelpers, LongServerMessage)
{
  const std::string filler(4 * 1024 * 1024, 'x');
  EXPECT_EQ(error_code_for_query_error(5000, "index " + filler + " not found", 0),
            errc::make_error_code(errc::common::index_not_found));
  EXPECT_EQ(error_code_for_query_error(5000, "index " + filler, 0), std::nullopt);
}
} // namespace
