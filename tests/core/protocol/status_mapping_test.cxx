/*
 * Compares the translation of key-value statuses into error codes, and the texts for statuses,
 * with tables written out by hand. expected_for gives the reference answer: a few rows that depend
 * on the opcode, then generic_table, then protocol_error. The first test runs map_status_code
 * against it over the full 16-bit range for six opcodes. The others check which statuses count as
 * known and how they print. A new status therefore needs changes in the table, in the range list
 * and in the count of known values.
 */
#include "core/error_codes.hxx"
#include "core/protocol/status.hxx"
#include "core/protocol/status_mapping.hxx"

#include <gtest/gtest.h>

#include <map>
#include <system_error>

namespace {
using tarnwick::core::protocol::client_opcode;
using tarnwick::core::protocol::describe_status;
using tarnwick::core::protocol::is_valid_status;
using tarnwick::core::protocol::map_status_code;
namespace errc = tarnwick::errc;

// The mapping for an opcode that no row singles out; every status up to 0xd7 that is missing here
// maps to protocol_error.
const std::map<std::uint16_t, std::error_code>&
generic_table()
{
  // Built on the first call and reused, since the exhaustive test makes 6 x 65536 comparisons. An
  // empty error code means success, and 0xcc and 0xd3 are among those rows: for subdocument
  // replies the failures are reported per entry. 0x0d is the one known status without a row, so it
  // has a name but maps to protocol_error.
  static const std::map<std::uint16_t, std::error_code> table{
    { 0x00, {} },
    { 0xa6, {} },
    { 0xa7, {} },
    { 0xcc, {} },
    { 0xcd, {} },
    { 0xd3, {} },
    { 0x01, errc::key_value::document_not_found },
    { 0x02, errc::common::cas_mismatch },
    { 0x03, errc::key_value::value_too_large },
    { 0x04, errc::common::invalid_argument },
    { 0x87, errc::common::invalid_argument },
    { 0xcb, errc::common::invalid_argument },
    { 0xd7, errc::common::invalid_argument },
    { 0x05, errc::key_value::document_not_found },
    { 0x06, errc::key_value::delta_invalid },
    { 0xc8, errc::key_value::delta_invalid },
    { 0x07, errc::common::request_canceled },
    { 0x0a, errc::common::request_canceled },
    { 0x0b, errc::common::request_canceled },
    { 0x21, errc::common::request_canceled },
    { 0x22, errc::common::request_canceled },
    { 0x23, errc::common::request_canceled },
    { 0x80, errc::common::request_canceled },
    { 0x89, errc::common::request_canceled },
    { 0x8a, errc::common::request_canceled },
    { 0x8b, errc::common::request_canceled },
    { 0x8d, errc::common::request_canceled },
    { 0xa5, errc::common::request_canceled },
    { 0xd4, errc::common::request_canceled },
    { 0x08, errc::common::bucket_not_found },
    { 0x09, errc::key_value::document_locked },
    { 0x0e, errc::key_value::document_not_locked },
    { 0x1f, errc::common::authentication_failure },
    { 0x20, errc::common::authentication_failure },
    { 0x24, errc::common::authentication_failure },
    { 0x25, errc::common::temporary_failure },
    { 0x82, errc::common::temporary_failure },
    { 0x85, errc::common::temporary_failure },
    { 0x86, errc::common::temporary_failure },
    { 0x30, errc::common::rate_limited },
    { 0x31, errc::common::rate_limited },
    { 0x32, errc::common::rate_limited },
    { 0x33, errc::common::rate_limited },
    { 0x34, errc::common::quota_limited },
    { 0x81, errc::common::unsupported_operation },
    { 0x83, errc::common::unsupported_operation },
    { 0x84, errc::common::internal_server_failure },
    { 0x88, errc::common::collection_not_found },
    { 0x8c, errc::common::scope_not_found },
    { 0xa0, errc::key_value::durability_level_not_available },
    { 0xa1, errc::key_value::durability_impossible },
    { 0xa2, errc::key_value::durable_write_in_progress },
    { 0xa3, errc::key_value::durability_ambiguous },
    { 0xa4, errc::key_value::durable_write_re_commit_in_progress },
    { 0xa8, errc::key_value::mutation_token_outdated },
    { 0xc0, errc::key_value::path_not_found },
    { 0xc1, errc::key_value::path_mismatch },
    { 0xc2, errc::key_value::path_invalid },
    { 0xc3, errc::key_value::path_too_big },
    { 0xc4, errc::key_value::path_too_deep },
    { 0xc5, errc::key_value::value_invalid },
    { 0xc6, errc::key_value::document_not_json },
    { 0xc7, errc::key_value::number_too_big },
    { 0xc9, errc::key_value::path_exists },
    { 0xca, errc::key_value::value_too_deep },
    { 0xce, errc::key_value::xattr_invalid_key_combo },
    { 0xcf, errc::key_value::xattr_invalid_key_combo },
    { 0xd0, errc::key_value::xattr_unknown_macro },
    { 0xd5, errc::key_value::xattr_unknown_macro },
    { 0xd1, errc::key_value::xattr_unknown_virtual_attribute },
    { 0xd2, errc::key_value::xattr_cannot_modify_virtual_attribute },
    { 0xd6, errc::key_value::cannot_revive_living_document },
  };
  return table;
}

// The rows for single opcodes must come before the table lookup, because 0x02, 0x05 and 0x09 have
// generic rows as well. Status 0x05 gives document_exists for insert but document_not_found for
// replace, and 0x09 gives cas_mismatch for unlock but document_locked for get. Callers pass at
// most 0xffff, so the cast to 16 bits loses nothing.
std::error_code
expected_for(client_opcode opcode, std::uint32_t status)
{
  if (status == 0x02 && opcode == client_opcode::insert) {
    return errc::key_value::document_exists;
  }
  if (status == 0x05 && opcode == client_opcode::insert) {
    return errc::key_value::document_exists;
  }
  if (status == 0x09 && opcode == client_opcode::unlock) {
    return errc::common::cas_mismatch;
  }
  const auto& table = generic_table();
  if (auto it = table.find(static_cast<std::uint16_t>(status)); it != table.end()) {
    return it->second;
  }
  return errc::network::protocol_error;
}

TEST(StatusMapping, EveryStatusForEveryDistinguishingOpcode)
{
  // insert, unlock and two opcodes the rows do not single out
  for (const auto opcode : { client_opcode::insert,
                             client_opcode::unlock,
                             client_opcode::get,
                             client_opcode::replace,
                             client_opcode::upsert,
                             client_opcode::get_and_lock }) {
    // The counter is wider than a status on purpose: a 16-bit one would wrap from 0xffff to 0 and
    // the loop would not end.
    for (std::uint32_t status = 0; status <= 0xffff; ++status) {
      const auto expected = expected_for(opcode, status);
      const auto actual = map_status_code(opcode, static_cast<std::uint16_t>(status));
      // ASSERT stops at the first mismatch, which avoids thousands of repeated failures when a row
      // is wrong. The opcode is written before std::hex takes effect, so it appears in decimal and
      // the status in hexadecimal.
      ASSERT_EQ(actual, expected) << "opcode " << static_cast<int>(opcode) << " status 0x" << std::hex << status << ": "
                                  << actual.message() << " vs " << expected.message();
    }
  }
}

TEST(StatusMapping, KnownStatusesAreExactlyTheTable)
{
  std::size_t known = 0;
  for (std::uint32_t status = 0; status <= 0xffff; ++status) {
    // The gaps count as much as the ranges: 0x0c, 0x0f to 0x1e and everything above 0xd7 have to
    // be rejected.
    const bool expected = status <= 0x0b || status == 0x0d || status == 0x0e || (status >= 0x1f && status <= 0x25) ||
                          (status >= 0x30 && status <= 0x34) || (status >= 0x80 && status <= 0x8d) ||
                          (status >= 0xa0 && status <= 0xa8) || (status >= 0xc0 && status <= 0xd7);
    ASSERT_EQ(is_valid_status(static_cast<std::uint16_t>(status)), expected) << status;
    known += expected ? 1 : 0;
    // every valid status has a name, every other value prints "unknown"
    const auto name = to_string(static_cast<tarnwick::core::protocol::key_value_status_code>(status));
    // A known name carries its hexadecimal value, as in "not_my_vbucket (0x07)". For 0xffff only
    // the validity is checked here; its text is covered through describe_status below. The
    // unqualified to_string is found through the namespace of its argument type.
    if (expected) {
      ASSERT_NE(name.find(" (0x"), std::string_view::npos) << status;
    } else if (status != 0xffff) {
      ASSERT_EQ(name, "unknown") << status;
    }
  }
  // The ranges add up as 12 + 2 + 7 + 5 + 14 + 9 + 24 = 73. This catches an accidental edit of the
  // condition above, which the comparison alone might miss if is_valid_status were changed in the
  // same way.
  EXPECT_EQ(known, 73U);
}

TEST(StatusMapping, DescribeStatus)
{
  // The number in front is decimal and the one in the name hexadecimal, so 0x31 reads "49
  // (opaque_no_match (0x31))". 12 lies in the gap between 0x0b and 0x0d.
  const std::pair<std::uint16_t, const char*> cases[] = {
    { 7, "7 (not_my_vbucket (0x07))" },      { 12, "12 (unknown)" },
    { 0x0d, "13 (config_only (0x0d))" },     { 0xffff, "65535 (unknown)" },
    { 0x31, "49 (opaque_no_match (0x31))" }, { 0xd7, "215 (subdoc_deleted_document_cannot_have_value (0xd7))" },
  };
  for (const auto& [status, text] : cases) {
    EXPECT_EQ(describe_status(status), text);
  }
}
} // namespace
