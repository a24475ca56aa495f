/*
 * Checks both halves of a projected read without a server: make_projected_lookup turns paths into
 * subdocument specs, and make_projected_document turns the reply's fields into a value, flags and
 * expiry. The fields are matched to the specs by position: flags, the expiry if asked for, then
 * one field per path or the whole document. The two calls must be given the same projections and
 * options, and the effective_projections of the first go into the second. When that list is empty
 * although paths were asked for, the whole document was read and the paths are applied to it on
 * the client. The replies are built by hand from ok() and failed().
 */
#include "core/error_codes.hxx"
#include "core/impl/projected_document.hxx"
#include "tests/support/mcbp_frame_builder.hxx"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using namespace tarnwick::core::impl;
using tarnwick::core::protocol::key_value_status_code;
using tarnwick::core::protocol::subdoc_opcode;
using tarnwick::test::from_text;
using entry = tarnwick::core::protocol::lookup_in_response_body::entry;
namespace errc = tarnwick::errc;

// Gives distinct, well-formed names "p0", "p1" and so on, so that their count alone decides the
// shape of the lookup.
std::vector<std::string>
paths(std::size_t count)
{
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back("p" + std::to_string(i));
  }
  return out;
}

// The attribute specs come first, then one get per path or one whole-document get.
TEST(ProjectedLookup, SpecsAndTheSixteenSpecLimit)
{
  struct lookup_case
  {
    const char* name;
    std::vector<std::string> projections;
    bool with_expiry;
    std::size_t specs;
    bool whole_document;
  };
  // The attribute specs count towards the limit of 16: the flags take one and the expiry another,
  // which leaves room for 15 or 14 paths. With 15 paths and the expiry, 17 specs would be needed,
  // so the lookup falls back to three: flags, expiry and the whole document.
  const lookup_case cases[] = {
    { "no projections", {}, false, 2, true },
    { "no projections, with expiry", {}, true, 3, true },
    { "one path", { "a.b" }, false, 2, false },
    { "15 paths fill one lookup", paths(15), false, 16, false },
    { "14 paths and the expiry fill one lookup", paths(14), true, 16, false },
    { "16 paths read the whole document", paths(16), false, 2, true },
    { "15 paths and the expiry read the whole document", paths(15), true, 3, true },
    { "40 paths read the whole document", paths(40), true, 3, true },
  };
  for (const auto& c : cases) {
    const auto lookup = make_projected_lookup(c.projections, c.with_expiry, false);
    ASSERT_TRUE(lookup) << c.name;
    const auto& specs = lookup->specs;
    // Has to stop the test on a mismatch, since the checks below index into specs.
    ASSERT_EQ(specs.size(), c.specs) << c.name;
    EXPECT_EQ(specs[0].path, "$document.flags") << c.name;
    EXPECT_EQ(specs[0].flags, 0x04) << c.name;
    EXPECT_EQ(specs[0].opcode, subdoc_opcode::get) << c.name;
    // Index of the first spec after the attributes.
    const std::size_t first = c.with_expiry ? 2 : 1;
    if (c.with_expiry) {
      EXPECT_EQ(specs[1].path, "$document.exptime") << c.name;
      EXPECT_EQ(specs[1].flags, 0x04) << c.name;
    }
    if (c.whole_document) {
      // The empty list is how the second step learns that the paths were not sent.
      EXPECT_TRUE(lookup->effective_projections.empty()) << c.name;
      EXPECT_EQ(specs[first].opcode, subdoc_opcode::get_doc) << c.name;
      EXPECT_EQ(specs[first].path, "") << c.name;
    } else {
      EXPECT_EQ(lookup->effective_projections, c.projections) << c.name;
      for (std::size_t i = 0; i < c.projections.size(); ++i) {
        EXPECT_EQ(specs[first + i].opcode, subdoc_opcode::get) << c.name;
        EXPECT_EQ(specs[first + i].path, c.projections[i]) << c.name;
        EXPECT_EQ(specs[first + i].flags, 0) << c.name;
      }
    }
  }
}

TEST(ProjectedLookup, MalformedPathsAreRefusedBeforeSending)
{
  // A good path stands before the bad one, so one malformed path refuses the whole lookup. An
  // empty path is refused here, although the whole-document spec itself has an empty path.
  for (const char* path : { "a..b", "a[", "a[x]", "", "a]" }) {
    const auto lookup = make_projected_lookup({ "fine", path }, false, false);
    ASSERT_FALSE(lookup) << path;
    EXPECT_EQ(lookup.error(), errc::common::invalid_argument) << path;
  }
  // also when the paths would be projected on the client
  auto many = paths(20);
  // These 21 paths would be replaced by a whole-document read, so the server would never see the
  // unclosed "a[0" and could not reject it.
  many.emplace_back("a[0");
  EXPECT_FALSE(make_projected_lookup(many, false, false));
  // When indexes are preserved, the gap before an element is filled with nulls, and this index
  // would need two million of them. Without preserving, the value is just appended, so the same
  // path is accepted.
  EXPECT_FALSE(make_projected_lookup({ "a[2000000]" }, false, true));
  EXPECT_TRUE(make_projected_lookup({ "a[2000000]" }, false, false));
}

// A field the server answered with success and this text as its value.
entry
ok(const char* value)
{
  return { key_value_status_code::success, from_text(value) };
}

// A field with a failure status and no value.
entry
failed(key_value_status_code status)
{
  return { status, {} };
}

// The members are not in alphabetical order, but projected results are: "address" comes before
// "age" in the expected values below, whatever the order here or in the projections.
const char* whole = R"({"age":5,"address":{"city":"Oslo","zip":"0150"},"name":"n","tags":["a","b","c"],"empty":[]})";

TEST(ProjectedDocument, FromTheReply)
{
  struct document_case
  {
    const char* name;
    std::vector<std::string> projections;
    bool with_expiry;
    bool preserve;
    std::vector<entry> fields; // after the flags field
    std::error_code ec;
    const char* value;
    // Unset and 0 are different results: an empty expiry field leaves it unset, while the text "0"
    // gives 0.
    std::optional<std::uint32_t> expiry;
  };
  // Without projections the text is passed on byte for byte, spaces included. With them, a path
  // that is not found is dropped from the result, but a mismatch, a success without a value or a
  // value that is no JSON fails the whole read and leaves the value empty.
  const document_case cases[] = {
    { "the whole document exactly as received", {}, false, false, { ok(" {\"a\": 1} ") }, {}, " {\"a\": 1} ", {} },
    { "with expiry", {}, true, false, { ok("1700000000"), ok("[1]") }, {}, "[1]", 1700000000 },
    { "an empty expiry is no expiry", {}, true, false, { ok(""), ok("[1]") }, {}, "[1]", {} },
    { "projected paths",
      { "name", "address.city" },
      false,
      false,
      { ok(R"("n")"), ok(R"("Oslo")") },
      {},
      R"({"address":{"city":"Oslo"},"name":"n"})",
      {} },
    { "an index appended", { "tags[1]" }, false, false, { ok(R"("b")") }, {}, R"({"tags":["b"]})", {} },
    { "an index kept", { "tags[1]" }, false, true, { ok(R"("b")") }, {}, R"({"tags":[null,"b"]})", {} },
    { "a path the server does not find is left out",
      { "name", "nope" },
      true,
      false,
      { ok("0"), ok(R"("n")"), failed(key_value_status_code::subdoc_path_not_found) },
      {},
      R"({"name":"n"})",
      0 },
    { "another path failure fails the read",
      { "name", "age.x" },
      false,
      false,
      { ok(R"("n")"), failed(key_value_status_code::subdoc_path_mismatch) },
      errc::key_value::path_mismatch,
      "",
      {} },
    { "a success without a value", { "name" }, false, false, { ok("") }, errc::network::protocol_error, "", {} },
    { "a projected value that is not JSON",
      { "name" },
      false,
      false,
      { ok("{oops") },
      errc::common::parsing_failure,
      "",
      {} },
  };
  for (const auto& c : cases) {
    // The flags field leads the reply, so the cases list only what follows it.
    std::vector<entry> fields{ ok("42") };
    fields.insert(fields.end(), c.fields.begin(), c.fields.end());
    const auto lookup = make_projected_lookup(c.projections, c.with_expiry, c.preserve);
    ASSERT_TRUE(lookup) << c.name;
    const auto document =
      make_projected_document(c.projections, lookup->effective_projections, c.with_expiry, c.preserve, fields);
    EXPECT_EQ(document.ec, c.ec) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(document.value.data()), document.value.size()), c.value)
      << c.name;
    // Holds for the failing cases too: the flags are filled in even when a path fails the read.
    EXPECT_EQ(document.flags, 42U) << c.name;
    EXPECT_EQ(document.expiry, c.expiry) << c.name;
  }
}

// More paths than fit one lookup: the whole document is read and projected here.
TEST(ProjectedDocument, WholeDocumentProjectedOnTheClient)
{
  struct client_case
  {
    std::vector<std::string> projections;
    bool preserve;
    std::error_code ec;
    const char* value;
  };
  const auto with_filler = [](std::vector<std::string> wanted) {
    // the filler paths all name "age", so that only the wanted ones change the result
    while (wanted.size() < 16) {
      wanted.emplace_back("age");
    }
    return wanted;
  };
  // Projecting on the client is stricter than the server's lookup: a missing path fails the read
  // with path_not_found instead of being left out, and so does stepping into a number with
  // "age.b". A negative index counts from the end, so tags[-1] picks "c", while empty[-1] has
  // nothing to pick.
  const client_case cases[] = {
    { with_filler({ "name", "address.city" }), false, {}, R"({"address":{"city":"Oslo"},"age":5,"name":"n"})" },
    { with_filler({ "tags[-1]" }), false, {}, R"({"age":5,"tags":["c"]})" },
    { with_filler({ "tags[1]" }), true, {}, R"({"age":5,"tags":[null,"b"]})" },
    { with_filler({ "empty[-1]" }), false, errc::key_value::path_not_found, "" },
    { with_filler({ "tags[5]" }), false, errc::key_value::path_not_found, "" },
    { with_filler({ "age.b" }), false, errc::key_value::path_not_found, "" },
    { with_filler({ "missing" }), false, errc::key_value::path_not_found, "" },
  };
  for (const auto& c : cases) {
    const auto lookup = make_projected_lookup(c.projections, true, c.preserve);
    ASSERT_TRUE(lookup);
    ASSERT_TRUE(lookup->effective_projections.empty());
    // The effective list is empty, so the wanted paths can come only from the first argument. The
    // fields are the flags, the expiry and the document.
    const auto document = make_projected_document(
      c.projections, lookup->effective_projections, true, c.preserve, { ok("7"), ok("9"), ok(whole) });
    EXPECT_EQ(document.ec, c.ec) << c.projections.front();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(document.value.data()), document.value.size()), c.value)
      << c.projections.front();
    EXPECT_EQ(document.flags, 7U);
    EXPECT_EQ(document.expiry, 9U);
  }
  // A broken document fails here because it has to be parsed before it can be projected.
  const auto lookup = make_projected_lookup(paths(16), false, false);
  EXPECT_EQ(make_projected_document(paths(16), lookup->effective_projections, false, false, { ok("0"), ok("{x") }).ec,
            errc::common::parsing_failure);
}

// The reply is not trusted to answer the specs sent.
TEST(ProjectedDocument, RepliesThatDoNotAnswerTheSpecs)
{
  struct reply_case
  {
    const char* name;
    std::vector<std::string> projections;
    bool with_expiry;
    // The complete reply, with the flags field included, unlike the fields of document_case.
    std::vector<entry> fields;
  };
  // The number of fields has to match the specs: with an expiry asked for, "1" and "{}" are one
  // short, and "{}" must not be taken for the expiry. Numbers must use up their whole text, so "12
  // " fails, and must fit 32 bits: 4294967296 is one more than the largest such value.
  const reply_case cases[] = {
    { "no fields", {}, false, {} },
    { "no document field", {}, false, { ok("1") } },
    { "fewer fields than paths", { "a", "b" }, false, { ok("1"), ok("2") } },
    { "no expiry field", {}, true, { ok("1"), ok("{}") } },
    { "flags that are not a number", {}, false, { ok("x"), ok("{}") } },
    { "negative flags", {}, false, { ok("-1"), ok("{}") } },
    { "flags beyond 32 bits", {}, false, { ok("4294967296"), ok("{}") } },
    { "flags with trailing text", {}, false, { ok("12 "), ok("{}") } },
    { "a failed flags field", {}, false, { failed(key_value_status_code::subdoc_path_not_found), ok("{}") } },
    { "an expiry that is not a number", {}, true, { ok("1"), ok("soon"), ok("{}") } },
  };
  for (const auto& c : cases) {
    const auto lookup = make_projected_lookup(c.projections, c.with_expiry, false);
    ASSERT_TRUE(lookup) << c.name;
    const auto document =
      make_projected_document(c.projections, lookup->effective_projections, c.with_expiry, false, c.fields);
    EXPECT_EQ(document.ec, errc::network::protocol_error) << c.name;
    // A reply that does not match leaves no value behind, even where a document field was present.
    EXPECT_TRUE(document.value.empty()) << c.name;
  }
}
} // namespace
