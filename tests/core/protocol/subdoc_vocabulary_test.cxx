/*
 * Checks the steps that turn a caller's request into subdocument specs: choosing opcode and flags
 * for a get, collecting specs in a list, translating macro texts, and ordering the specs for
 * sending. Specs are appended with their original index at zero, and order_for_sending later
 * writes the real index and adjusts the flags in place.
 */
#include "core/error_codes.hxx"
#include "core/impl/subdoc/command.hxx"
#include "core/impl/subdoc/lookup_in_macro.hxx"
#include "core/impl/subdoc/sent_order.hxx"
#include "core/impl/subdoc/spec_list.hxx"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

namespace {
using namespace tarnwick::core::impl::subdoc;
using tarnwick::core::protocol::subdoc_opcode;

// An empty path selects the whole document with get_doc. The last marker counts only together with
// the one before it: alone it leaves the flags at 0x00, with the other it adds 0x20 to 0x04 and
// gives 0x24.
TEST(SubdocSpecs, GetSpecsByPathAndMarkers)
{
  struct get_case
  {
    get_spec spec;
    subdoc_opcode opcode;
    std::uint8_t flags;
  };
  const get_case cases[] = {
    { { "", false, false }, subdoc_opcode::get_doc, 0x00 }, { { "a", false, false }, subdoc_opcode::get, 0x00 },
    { { "a", false, true }, subdoc_opcode::get, 0x00 },     { { "a", true, false }, subdoc_opcode::get, 0x04 },
    { { "a", true, true }, subdoc_opcode::get, 0x24 },
  };
  // One vector takes the specs of every case, so this also shows that appending keeps what is
  // already there, in call order.
  std::vector<command> specs;
  for (const auto& c : cases) {
    append_get_spec(specs, c.spec);
  }
  ASSERT_EQ(specs.size(), std::size(cases));
  for (std::size_t i = 0; i < specs.size(); ++i) {
    EXPECT_EQ(specs[i].opcode, cases[i].opcode) << i;
    EXPECT_EQ(specs[i].flags, cases[i].flags) << i;
    EXPECT_EQ(specs[i].path, cases[i].spec.path) << i;
    EXPECT_TRUE(specs[i].value.empty()) << i;
    // The index stays zero even for later specs, because numbering is left to order_for_sending.
    EXPECT_EQ(specs[i].original_index, 0U) << i;
  }
}

TEST(SubdocSpecs, SpecListMakesItsBundleOnFirstUse)
{
  spec_list empty;
  EXPECT_TRUE(empty.commands().empty());
  // Addresses are compared, not contents: reading an unused list must not create a bundle of its
  // own.
  EXPECT_EQ(&empty.commands(), &spec_list{}.commands()) << "lists that never made a bundle share one empty list";

  spec_list list;
  auto& bundle = list.bundle();
  EXPECT_TRUE(list.commands().empty());
  // Once bundle has been called, commands reads that same vector, so specs appended through the
  // bundle are visible without any further step.
  EXPECT_EQ(&list.commands(), &bundle);
  append_get_spec(list.bundle(), { "a" });
  ASSERT_EQ(list.commands().size(), 1U);
  // A second call returns the existing bundle; a new one would lose the spec just appended.
  EXPECT_EQ(&list.bundle(), &bundle);
}

TEST(SubdocSpecs, MacroTexts)
{
  struct macro_case
  {
    const char* text;
    std::optional<lookup_in_macro> macro;
  };
  // Matching is exact: case, a leading blank, a missing last letter and a trailing full stop each
  // make the text no macro.
  const macro_case cases[] = {
    { "$document", lookup_in_macro::document },
    { "$document.exptime", lookup_in_macro::exptime },
    { "$document.CAS", lookup_in_macro::cas },
    { "$document.cas", std::nullopt },
    { "$document.seqno", lookup_in_macro::seqno },
    { "$document.vbucket_uuid", lookup_in_macro::vbucket_uuid },
    { "$document.last_modified", lookup_in_macro::last_modified },
    { "$document.deleted", lookup_in_macro::deleted },
    { "$document.value_bytes", lookup_in_macro::value_bytes },
    { "$document.revision_id", lookup_in_macro::revision_id },
    { "$document.flags", lookup_in_macro::flags },
    { "$vbucket", lookup_in_macro::vbucket },
    { "$document.", std::nullopt },
    { " $vbucket", std::nullopt },
    { "$vbucke", std::nullopt },
    { "", std::nullopt },
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lookup_in_macro(c.text), c.macro) << c.text;
    // Texts that name a macro must also survive the way back, so the two conversions cannot drift
    // apart.
    if (c.macro) {
      EXPECT_EQ(to_string(*c.macro), c.text);
    }
  }
  try {
    (void)to_string(static_cast<lookup_in_macro>(11));
    // Reached only if to_string did not throw.
    ADD_FAILURE() << "macro 11 has a text";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), tarnwick::errc::common::invalid_argument);
    // Only the start is compared, because std::system_error appends the text of the error code to
    // the message it is given.
    EXPECT_EQ(std::string{ e.what() }.rfind("Unexpected lookup_in macro: 11", 0), 0U) << e.what();
  }
}

command
spec(const char* path, std::uint8_t flags)
{
  // The index 99 is a marker that order_for_sending has to overwrite; the expected indexes run
  // from 0 to 5.
  return { subdoc_opcode::get, path, {}, flags, 99 };
}

// Extended attributes go first, each group keeping the caller's order; the binary bit survives
// only where the node granted binary attributes.
TEST(SubdocSpecs, SentOrder)
{
  const std::vector<command> caller{
    spec("a", 0x00), spec("x1", 0x04), spec("b", 0x01), spec("x2", 0x24), spec("c", 0x20), spec("x3", 0x14),
  };
  struct order_case
  {
    bool binary_granted;
    std::vector<std::string> paths;
    std::vector<std::uint64_t> indexes;
    std::vector<std::uint8_t> flags;
  };
  // Without the grant, bit 0x20 is cleared in both groups: x2 goes from 0x24 to 0x04 and c from
  // 0x20 to 0x00. Other bits stay, as 0x14 on x3 and 0x01 on b show, and the order does not depend
  // on the grant.
  const order_case cases[] = {
    { true, { "x1", "x2", "x3", "a", "b", "c" }, { 1, 3, 5, 0, 2, 4 }, { 0x04, 0x24, 0x14, 0x00, 0x01, 0x20 } },
    { false, { "x1", "x2", "x3", "a", "b", "c" }, { 1, 3, 5, 0, 2, 4 }, { 0x04, 0x04, 0x14, 0x00, 0x01, 0x00 } },
  };
  for (const auto& c : cases) {
    // Each case needs a fresh copy, since ordering changes the specs in place.
    auto specs = caller;
    order_for_sending(specs, c.binary_granted);
    ASSERT_EQ(specs.size(), caller.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
      EXPECT_EQ(specs[i].path, c.paths[i]) << i;
      EXPECT_EQ(specs[i].original_index, c.indexes[i]) << i;
      EXPECT_EQ(specs[i].flags, c.flags[i]) << i;
    }
  }
}
} // namespace
