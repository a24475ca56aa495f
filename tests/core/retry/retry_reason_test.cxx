/*
 * Pins the number, the printed name and the two retry flags of the retry reasons, and the parsing
 * of names back into reasons. One table drives both directions: a number is cast to the
 * enumeration, formatted, classified and, where it lies inside the enumeration, parsed back. A
 * second test covers texts that must not match.
 */
#include "core/retry_reason.hxx"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <string>
#include <vector>

namespace {
using tarnwick::retry_reason;

struct reason_row
{
  unsigned value;
  std::string name;
  bool allows_non_idempotent;
  bool always;
};

// The rows with always set (5, 6 and 20) also allow a non-idempotent retry. A new reason needs a
// row here and a higher bound in the test below.
const std::vector<reason_row> reasons{
  { 0, "do_not_retry", false, false },
  { 1, "unknown", false, false },
  { 2, "socket_not_available", true, false },
  { 3, "service_not_available", true, false },
  { 4, "node_not_available", true, false },
  { 5, "kv_not_my_vbucket", true, true },
  { 6, "kv_collection_outdated", true, true },
  { 7, "kv_error_map_retry_indicated", true, false },
  { 8, "kv_locked", true, false },
  { 9, "kv_temporary_failure", true, false },
  { 10, "kv_sync_write_in_progress", true, false },
  { 11, "kv_sync_write_re_commit_in_progress", true, false },
  { 12, "service_response_code_indicated", true, false },
  { 13, "socket_closed_while_in_flight", false, false },
  { 14, "circuit_breaker_open", true, false },
  { 15, "query_prepared_statement_failure", true, false },
  { 16, "query_index_not_found", true, false },
  { 17, "analytics_temporary_failure", true, false },
  { 18, "search_too_many_requests", true, false },
  { 19, "views_temporary_failure", true, false },
  { 20, "views_no_active_partition", true, true },
  // Outside the enumeration.
  { 21, "unknown", false, false },
  { 255, "unknown", false, false },
  { 0xffffffff, "unknown", false, false },
};

TEST(RetryReason, Table)
{
  for (const auto& row : reasons) {
    SCOPED_TRACE(row.value);
    const auto reason = static_cast<retry_reason>(row.value);
    EXPECT_EQ(fmt::format("{}", reason), row.name);
    EXPECT_EQ(tarnwick::allows_non_idempotent_retry(reason), row.allows_non_idempotent);
    EXPECT_EQ(tarnwick::always_retry(reason), row.always);
    // Values from 21 up print as "unknown", which parses back to 1, so the round trip holds only
    // up to 20.
    if (row.value <= 20) {
      EXPECT_EQ(tarnwick::parse_retry_reason(row.name), reason);
    }
  }
}

TEST(RetryReason, ParseIsExact)
{
  for (const std::string text : { "KV_LOCKED", " kv_locked", "kv_locked ", "", "kv" }) {
    EXPECT_EQ(tarnwick::parse_retry_reason(text), retry_reason::unknown) << text;
  }
  // The explicit length of 10 keeps the null character after the nine letters. Without it the
  // string would end there and parse as kv_locked.
  EXPECT_EQ(tarnwick::parse_retry_reason(std::string("kv_locked\0", 10)), retry_reason::unknown);
  EXPECT_EQ(static_cast<unsigned>(tarnwick::parse_retry_reason("kv_locked")), 8U);
}
} // namespace
