/*
 * Checks how a JSON error map becomes the typed map of error codes. Text is first parsed to a JSON
 * value and then converted, with the entries' keys read as hexadecimal codes. The first tests show
 * what the conversion tolerates, such as unknown members, unknown attributes and oversized
 * numbers. The last one shows what it refuses: a single bad field raises an exception and no
 * partial map comes back.
 */
#include "core/topology/error_map_json.hxx"
#include "core/utils/json.hxx"
#include "tests/support/log_capture.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace {
using namespace tarnwick::core;

// Runs both steps in a row and lets exceptions from either pass through, so it suits input that is
// expected to be accepted.
error_map
parse(const std::string& text)
{
  return error_map_from_json(utils::json::parse_json_text(text));
}

TEST(ErrorMapJson, Fixture)
{
  tarnwick::test::log_capture capture;
  // The keys cover the forms a code may take: plain digits, a 0x prefix, more than four digits and
  // a leading blank. "0x1f" and "1f" both mean 31 and so compete for one entry.
  const auto map = parse(R"({
    "version": 2, "revision": 1, "extra": "ignored",
    "errors": {
      "0": {"name": "SUCCESS", "desc": "Success", "attrs": ["success"]},
      "7": {"name": "NOT_MY_VBUCKET", "desc": "Not my vbucket", "attrs": ["fetch-config", "invalid-input"], "x": 1},
      "0x1f": {"name": "FIRST", "desc": "stays"},
      "1f": {"name": "SECOND", "desc": "dropped", "attrs": ["temp"]},
      "1001e": {"name": "WIDE", "desc": "five digits", "attrs": []},
      " 86": {"name": "ETMPFAIL", "desc": "Temporary failure", "attrs": ["temp", "retry-now", "shiny-new"]}
    }
  })");
  EXPECT_NE(map.id, uuid::uuid_t{});
  EXPECT_EQ(map.version, 2);
  EXPECT_EQ(map.revision, 1);
  // Six entries give five codes, since two of them share code 31.
  ASSERT_EQ(map.errors.size(), 5U);

  const auto& success = map.errors.at(0);
  EXPECT_EQ(success.code, 0);
  EXPECT_EQ(success.name, "SUCCESS");
  EXPECT_EQ(success.description, "Success");
  EXPECT_EQ(success.attributes, std::set{ error_map_attribute::success });

  const auto& nmvb = map.errors.at(7);
  EXPECT_EQ(nmvb.attributes, (std::set{ error_map_attribute::fetch_config, error_map_attribute::invalid_input }));

  // "0x1f" sorts before "1f": the first entry for code 31 stays
  const auto& first = map.errors.at(31);
  EXPECT_EQ(first.name, "FIRST");
  // The entry has no "attrs" member, which gives an empty set and no error. It also shows that
  // "temp" from the dropped entry was not merged in.
  EXPECT_TRUE(first.attributes.empty());

  // five hexadecimal digits keep their low 16 bits
  EXPECT_EQ(map.errors.at(0x1e).name, "WIDE");

  // leading blanks allowed; the unknown attribute is skipped
  const auto& temp = map.errors.at(0x86);
  // Keys are hexadecimal even without a prefix: "86" is 8 * 16 + 6 = 134, the number that the log
  // line below prints in decimal.
  EXPECT_EQ(temp.code, 0x86);
  EXPECT_EQ(temp.attributes, (std::set{ error_map_attribute::temp, error_map_attribute::retry_now }));

  const auto records = capture.take();
  // Only the unknown attribute is reported. The extra members, the repeated code and the shortened
  // key pass without a log line.
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].level, logger::level::warn);
  EXPECT_EQ(records[0].function, "tarnwick::core::error_map_from_json");
  EXPECT_EQ(records[0].message,
            R"(skipping unknown attribute "shiny-new" in error map for code=134 and name="ETMPFAIL")");
}

TEST(ErrorMapJson, EveryAttributeAndEmptyErrors)
{
  // The numbers are cut to fit, not refused: 2.7 becomes 2, and 65537 - 65536 leaves 1. An empty
  // description is allowed as well, as only a missing or non-string one is an error.
  const auto map = parse(R"({"version": 2.7, "revision": 65537, "errors": {"ff": {"name": "ALL", "desc": "",
    "attrs": ["success", "item-only", "invalid-input", "fetch-config", "conn-state-invalidated", "auth",
              "special-handling", "support", "temp", "internal", "retry-now", "retry-later", "subdoc", "dcp",
              "auto-retry", "item-locked", "item-deleted", "rate-limit", "system-constraint", "no-retry"]}}})");
  EXPECT_EQ(map.version, 2);  // truncated
  EXPECT_EQ(map.revision, 1); // low 16 bits
  const auto& all = map.errors.at(0xff);
  ASSERT_EQ(all.attributes.size(), 20U);
  std::uint8_t expected = 0;
  for (auto attribute : all.attributes) {
    // A set is walked in ascending order, so the counter shows that the twenty texts cover the
    // values 0 to 19 without a gap or a repeat. A new attribute has to be added to the list and to
    // the count above.
    EXPECT_EQ(static_cast<std::uint8_t>(attribute), expected++);
  }

  // An empty "errors" object is valid, in contrast to a missing one, which the table below expects
  // to be refused.
  const auto empty = parse(R"({"version": 1, "revision": 9, "errors": {}})");
  EXPECT_TRUE(empty.errors.empty());
  EXPECT_EQ(empty.version, 1);
  EXPECT_EQ(empty.revision, 9);
}

// One refused input: syntactically valid JSON whose content breaks a rule of the error map.
struct malformed
{
  std::string name;
  std::string json;
  std::string message; // a part of what()
};

TEST(ErrorMapJson, MalformedMapsAreRefusedWhole)
{
  // The messages separate the causes: a missing top-level member is named, a wrong type is
  // reported by type, and a bad key by the number conversion. The key "100000000" is 2^32, one
  // more than 32 bits can hold; shorter keys such as "1001e" above are accepted and cut to 16
  // bits.
  const std::vector<malformed> rows = {
    { "top level array", R"([])", "object" },
    { "no version", R"({"revision": 1, "errors": {}})", "'version' not found" },
    { "no revision", R"({"version": 2, "errors": {}})", "'revision' not found" },
    { "no errors", R"({"version": 2, "revision": 1})", "'errors' not found" },
    { "version a boolean", R"({"version": true, "revision": 1, "errors": {}})", "boolean" },
    { "revision a string", R"({"version": 2, "revision": "1", "errors": {}})", "string" },
    { "errors an array", R"({"version": 2, "revision": 1, "errors": []})", "object" },
    { "entry not an object", R"({"version": 2, "revision": 1, "errors": {"1": "x"}})", "object" },
    { "entry without name",
      R"({"version": 2, "revision": 1, "errors": {"1": {"desc": "d"}}})",
      "invalid map<K, T> key" },
    { "entry without desc",
      R"({"version": 2, "revision": 1, "errors": {"1": {"name": "n"}}})",
      "invalid map<K, T> key" },
    { "name not a string", R"({"version": 2, "revision": 1, "errors": {"1": {"name": 1, "desc": "d"}}})", "string" },
    { "desc not a string", R"({"version": 2, "revision": 1, "errors": {"1": {"name": "n", "desc": null}}})", "string" },
    { "attrs not an array",
      R"({"version": 2, "revision": 1, "errors": {"1": {"name": "n", "desc": "d", "attrs": "temp"}}})",
      "array" },
    { "attr not a string",
      R"({"version": 2, "revision": 1, "errors": {"1": {"name": "n", "desc": "d", "attrs": ["temp", 8]}}})",
      "string" },
    { "key without hexadecimal digits",
      R"({"version": 2, "revision": 1, "errors": {"xyz": {"name": "n", "desc": "d"}}})",
      "invalid stoul argument" },
    { "key beyond 32 bits",
      R"({"version": 2, "revision": 1, "errors": {"100000000": {"name": "n", "desc": "d"}}})",
      "stoul argument out of range" },
    // good entries before a bad one do not survive
    { "bad last entry",
      R"({"version": 2, "revision": 1, "errors": {"0": {"name": "a", "desc": "b"}, "1": {"name": "c", "desc": "d"}, "2": {"name": "e"}}})",
      "invalid map<K, T> key" },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Parsing stays outside the try block, so a syntax error in a row fails the test and is not
    // mistaken for the refusal under test.
    const auto value = utils::json::parse_json_text(r.json);
    try {
      const auto map = error_map_from_json(value);
      ADD_FAILURE() << "accepted, " << map.errors.size() << " entries";
    } catch (const std::exception& e) {
      // The exception types differ between rows, so the base class is caught and only a part of
      // the message is compared.
      EXPECT_NE(std::string_view{ e.what() }.find(r.message), std::string_view::npos) << e.what();
    }
  }
}
} // namespace
