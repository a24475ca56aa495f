/*
 * Checks how the entries of a subdocument response are joined with the specs that were sent, to
 * form the result the caller sees. Specs first pass through order_for_sending, which moves
 * extended attributes to the front and records where each one stood. Lookup entries are matched to
 * specs by position and mutation entries by the index they carry, and both count in the sent
 * order. Fields come back in the caller's order, while first_error_index stays a position in the
 * sent order, so each expected table uses both orders.
 */
#include "core/error_codes.hxx"
#include "core/impl/subdoc/command.hxx"
#include "core/impl/subdoc/lookup_in_fields.hxx"
#include "core/impl/subdoc/mutate_in_fields.hxx"
#include "core/impl/subdoc/sent_order.hxx"
#include "tests/support/mcbp_frame_builder.hxx"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {
using namespace tarnwick::core::impl::subdoc;
using tarnwick::core::protocol::key_value_status_code;
using tarnwick::core::protocol::lookup_in_response_body;
using tarnwick::core::protocol::mutate_in_response_body;
using tarnwick::core::protocol::subdoc_opcode;
using tarnwick::test::from_text;
using tarnwick::test::to_hex;
namespace errc = tarnwick::errc;

// The caller's specs, as encode_to leaves them: numbered and sorted extended attributes first.
std::vector<command>
sent(std::vector<command> specs)
{
  // The vector was taken by value, so the sorting changes this copy and caller_specs keeps the
  // caller's order for the comparisons below.
  order_for_sending(specs, true);
  return specs;
}

// plain get "a", xattr get "x", plain exists "b": sent as x, a, b
const std::vector<command> caller_specs{
  { subdoc_opcode::get, "a", {}, 0, 0 },
  { subdoc_opcode::get, "x", {}, path_flag::xattr, 0 },
  { subdoc_opcode::exists, "b", {}, 0, 0 },
};

// One row per spec, in the caller's order. Status and ec are separate because a path can carry a
// non-zero status and still be no error: a missing exists has 0xc0 and an empty ec.
struct expected_lookup_field
{
  const char* path;
  std::uint16_t status;
  std::error_code ec;
  bool exists;
  // For an exists that was answered this is the text "true" or "false", which the server's entry
  // does not contain.
  const char* value;
};

TEST(SubdocResults, LookupFieldsInTheCallersOrder)
{
  using entry = lookup_in_response_body::entry;
  struct lookup_case
  {
    const char* name;
    std::vector<entry> entries;
    std::vector<expected_lookup_field> fields;
    // A position in the sent order x, a, b, not in the fields above; empty when no path failed.
    std::optional<std::size_t> first_error_index;
  };
  // Entries are written in the order x, a, b and fields in the order a, x, b. In the first case
  // the entry at 0 holds "1" and lands in field 1, the entry at 1 holds "2" and lands in field 0,
  // and the exists entry is empty, so its field gets "true" from the status alone.
  const lookup_case cases[] = {
    { "every path found",
      { { key_value_status_code::success, from_text("1") },
        { key_value_status_code::success, from_text("2") },
        { key_value_status_code::success, {} } },
      { { "a", 0x00, {}, true, "2" }, { "x", 0x00, {}, true, "1" }, { "b", 0x00, {}, true, "true" } },
      std::nullopt },
    { "a missing get fails its path only; a missing exists is an answer",
      { { key_value_status_code::success, from_text("1") },
        { key_value_status_code::subdoc_path_not_found, {} },
        { key_value_status_code::subdoc_path_not_found, {} } },
      { { "a", 0xc0, errc::key_value::path_not_found, false, "" },
        { "x", 0x00, {}, true, "1" },
        { "b", 0xc0, {}, false, "false" } },
      1 },
    { "an exists that fails otherwise keeps its error and the server's value",
      { { key_value_status_code::subdoc_success_deleted, from_text("1") },
        { key_value_status_code::success, from_text("2") },
        { key_value_status_code::subdoc_path_mismatch, from_text("?") } },
      { { "a", 0x00, {}, true, "2" },
        { "x", 0xcd, {}, true, "1" },
        { "b", 0xc1, errc::key_value::path_mismatch, false, "?" } },
      2 },
    { "fewer entries than specs leave the rest empty",
      { { key_value_status_code::subdoc_xattr_unknown_vattr, {} } },
      { { "a", 0x00, {}, false, "" },
        { "x", 0xd1, errc::key_value::xattr_unknown_virtual_attribute, false, "" },
        { "b", 0x00, {}, false, "" } },
      0 },
  };
  const auto specs = sent(caller_specs);
  for (const auto& c : cases) {
    const auto result = assemble_lookup_in_fields(specs, c.entries);
    // A failed path shows only in its field and in the first error; the lookup as a whole carries
    // no error, even in the cases where a get fails.
    EXPECT_FALSE(result.ec) << c.name;
    // Fatal on a mismatch, because the loop below uses the expected size to index the result's
    // fields.
    ASSERT_EQ(result.fields.size(), c.fields.size()) << c.name;
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      const auto& field = result.fields[i];
      const auto& expected = c.fields[i];
      EXPECT_EQ(field.path, expected.path) << c.name << " " << i;
      // The recorded index must equal the field's place, which shows that the sort for sending was
      // undone.
      EXPECT_EQ(field.original_index, i) << c.name << " " << i;
      EXPECT_EQ(field.opcode, caller_specs[i].opcode) << c.name << " " << i;
      EXPECT_EQ(static_cast<std::uint16_t>(field.status), expected.status) << c.name << " " << i;
      EXPECT_EQ(field.ec, expected.ec) << c.name << " " << i;
      EXPECT_EQ(field.exists, expected.exists) << c.name << " " << i;
      EXPECT_EQ(to_hex(field.value), to_hex(from_text(expected.value))) << c.name << " " << i;
    }
    EXPECT_EQ(result.first_error_index, c.first_error_index) << c.name;
    // The index has to be applied to the sent specs. In the second case it is 1, which is "a"
    // there but "x" in caller_specs.
    if (c.first_error_index) {
      EXPECT_EQ(result.first_error_path, specs[*c.first_error_index].path) << c.name;
    }
  }
}

TEST(SubdocResults, LookupWithMoreEntriesThanSpecsIsAProtocolError)
{
  // Four successful entries against three specs. The surplus entry belongs to no spec, so the
  // whole response is rejected and no field is filled; too few entries, by contrast, are accepted
  // in the test above.
  const std::vector<lookup_in_response_body::entry> entries(4, { key_value_status_code::success, from_text("1") });
  const auto result = assemble_lookup_in_fields(sent(caller_specs), entries);
  EXPECT_EQ(result.ec, errc::network::protocol_error);
  EXPECT_TRUE(result.fields.empty());
}

// Unlike a lookup, one failed path fails the whole mutation: the first failed entry sets the
// result's ec, index and path, and the other fields stay as they were.
TEST(SubdocResults, MutationFirstFailureRule)
{
  using entry = mutate_in_response_body::entry;
  // caller's order: counter "n", xattr upsert "_x", upsert "m"; sent as _x, n, m
  const auto specs = sent({ { subdoc_opcode::counter, "n", from_text("1"), 0, 0 },
                            { subdoc_opcode::dict_upsert, "_x", from_text("1"), path_flag::xattr, 0 },
                            { subdoc_opcode::dict_upsert, "m", from_text("1"), 0, 0 } });
  // Has no path of its own; the row's position says which caller's spec it describes.
  struct expected_field
  {
    std::uint16_t status;
    std::error_code ec;
    const char* value;
  };
  struct mutation_case
  {
    const char* name;
    std::vector<entry> entries;
    std::error_code ec;
    std::optional<std::size_t> first_error_index;
    // A null pointer stands for no failed path.
    const char* first_error_path;
    std::vector<expected_field> fields;
  };
  // Each entry names its spec by its place in the sent order _x, n, m, while fields follow n, _x,
  // m. So index 1 fills field 0, index 0 fills field 1 and index 2 fills field 2. A spec without
  // an entry keeps status 0x00 and an empty value. The status 0xcd, which a lookup path may carry
  // without an error, is a protocol error for a mutation path.
  const mutation_case cases[] = {
    { "success: values land by index",
      { { 1, key_value_status_code::success, from_text("5") } },
      {},
      std::nullopt,
      nullptr,
      { { 0x00, {}, "5" }, { 0x00, {}, "" }, { 0x00, {}, "" } } },
    { "the first failure fails the mutation and names the spec in sent order",
      { { 1, key_value_status_code::success, from_text("5") }, { 2, key_value_status_code::subdoc_path_exists, {} } },
      errc::key_value::path_exists,
      2,
      "m",
      { { 0x00, {}, "5" }, { 0x00, {}, "" }, { 0xc9, errc::key_value::path_exists, "" } } },
    { "entries after the first failure are not read",
      { { 0, key_value_status_code::subdoc_path_not_found, {} },
        { 1, key_value_status_code::success, from_text("5") },
        { 2, key_value_status_code::subdoc_path_exists, {} } },
      errc::key_value::path_not_found,
      0,
      "_x",
      { { 0x00, {}, "" }, { 0xc0, errc::key_value::path_not_found, "" }, { 0x00, {}, "" } } },
    { "a path that claims a document status",
      { { 1, key_value_status_code::subdoc_success_deleted, {} } },
      errc::network::protocol_error,
      1,
      "n",
      { { 0xcd, errc::network::protocol_error, "" }, { 0x00, {}, "" }, { 0x00, {}, "" } } },
    { "a delta out of range",
      { { 1, key_value_status_code::subdoc_delta_invalid, {} } },
      errc::key_value::delta_invalid,
      1,
      "n",
      { { 0xc8, errc::key_value::delta_invalid, "" }, { 0x00, {}, "" }, { 0x00, {}, "" } } },
  };
  for (const auto& c : cases) {
    const auto result = assemble_mutate_in_fields(specs, c.entries);
    EXPECT_EQ(result.ec, c.ec) << c.name;
    EXPECT_EQ(result.first_error_index, c.first_error_index) << c.name;
    // The null pointer is turned into an empty optional first, because building a std::string from
    // a null pointer is undefined.
    EXPECT_EQ(result.first_error_path,
              c.first_error_path ? std::optional<std::string>{ c.first_error_path } : std::nullopt)
      << c.name;
    ASSERT_EQ(result.fields.size(), c.fields.size()) << c.name;
    // The order in which the specs were given to sent, which is also the order of the fields.
    const char* caller_paths[] = { "n", "_x", "m" };
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      const auto& field = result.fields[i];
      EXPECT_EQ(field.path, caller_paths[i]) << c.name << " " << i;
      EXPECT_EQ(field.original_index, i) << c.name << " " << i;
      EXPECT_EQ(static_cast<std::uint16_t>(field.status), c.fields[i].status) << c.name << " " << i;
      EXPECT_EQ(field.ec, c.fields[i].ec) << c.name << " " << i;
      EXPECT_EQ(to_hex(field.value), to_hex(from_text(c.fields[i].value))) << c.name << " " << i;
    }
  }
}

TEST(SubdocResults, MutationEntryForASpecNotSentIsAProtocolError)
{
  const auto specs = sent({ { subdoc_opcode::dict_upsert, "a", from_text("1"), 0, 0 },
                            { subdoc_opcode::dict_upsert, "b", from_text("1"), 0, 0 } });
  // Two specs make 0 and 1 the valid indexes, so 2 is the first one past the end and 15 lies well
  // beyond it.
  for (const std::uint8_t index : { 2, 15 }) {
    // The first entry is valid, so the empty fields expected below show that one bad index
    // discards the whole response and not just its own entry.
    const std::vector<mutate_in_response_body::entry> entries{ { 0, key_value_status_code::success, {} },
                                                               { index, key_value_status_code::success, {} } };
    const auto result = assemble_mutate_in_fields(specs, entries);
    // The index is widened to int for the message, since a stream would print a std::uint8_t as a
    // character.
    EXPECT_EQ(result.ec, errc::network::protocol_error) << int{ index };
    EXPECT_TRUE(result.fields.empty()) << int{ index };
  }
}
} // namespace
