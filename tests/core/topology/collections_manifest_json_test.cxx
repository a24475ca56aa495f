/*
 * Checks how the JSON text of a collections manifest becomes a collections_manifest, and which
 * texts are refused. Text goes through parse_json_text to a JSON value and from there to
 * collections_manifest_from_json. One test compares the fields of accepted manifests, including
 * optional members and number conversions. The other runs a table of malformed documents, each of
 * which must end in an exception whose message contains a given fragment. The tests share no
 * state.
 */
#include "core/topology/collections_manifest_json.hxx"
#include "core/utils/json.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace {
using namespace tarnwick::core;
using topology::collections_manifest;

// Does both steps in one call and lets exceptions through, so it suits only texts that are
// expected to be accepted.
collections_manifest
parse(const std::string& text)
{
  return topology::collections_manifest_from_json(utils::json::parse_json_text(text));
}

TEST(CollectionsManifestJson, Fixture)
{
  // Unknown members ("extra", "other") are mixed in to show that they are ignored.
  const auto manifest = parse(R"({
    "uid": "1a", "extra": true,
    "scopes": [
      {"uid": "8", "name": "ironworks", "collections": [
        {"uid": "0x1b", "name": "abalone", "maxTTL": 3600.9, "history": false},
        {"uid": "c", "name": "route", "history": null},
        {"uid": "ffffffffffffffff", "name": "hovel", "maxTTL": -5, "history": true, "other": 1},
        {"uid": "d", "name": "wrapped", "maxTTL": 4294967297}
      ]},
      {"uid": "0", "name": "_default", "collections": []}
    ]
  })");
  EXPECT_NE(manifest.id, uuid::uuid_t{});
  // Uids are hexadecimal text: "1a" is 1 * 16 + 10 = 26.
  EXPECT_EQ(manifest.uid, 26U);
  ASSERT_EQ(manifest.scopes.size(), 2U);
  const auto& ironworks = manifest.scopes[0];
  EXPECT_EQ(ironworks.uid, 8U);
  EXPECT_EQ(ironworks.name, "ironworks");
  ASSERT_EQ(ironworks.collections.size(), 4U);
  const auto& abalone = ironworks.collections[0];
  // The "0x" prefix is optional: "0x1b" gives 27, just as "1b" would.
  EXPECT_EQ(abalone.uid, 27U);
  EXPECT_EQ(abalone.name, "abalone");
  // The fraction of 3600.9 is cut off, not rounded.
  EXPECT_EQ(abalone.max_expiry, 3600);
  EXPECT_EQ(abalone.history, false);
  const auto& route = ironworks.collections[1];
  EXPECT_EQ(route.uid, 12U);
  // An absent maxTTL reads as 0, so the result does not tell it from an explicit 0.
  EXPECT_EQ(route.max_expiry, 0);
  // A null history counts as absent, which stays distinct from false.
  EXPECT_EQ(route.history, std::nullopt);
  const auto& hovel = ironworks.collections[2];
  // Sixteen f digits are the largest uid that fits; the malformed table has the next value, with
  // seventeen digits, refused.
  EXPECT_EQ(hovel.uid, UINT64_MAX);
  EXPECT_EQ(hovel.max_expiry, -5);
  EXPECT_EQ(hovel.history, true);
  // 4294967297 is 2^32 + 1, which leaves 1.
  EXPECT_EQ(ironworks.collections[3].max_expiry, 1); // low 32 bits
  EXPECT_EQ(ironworks.collections[3].history, std::nullopt);
  const auto& default_scope = manifest.scopes[1];
  EXPECT_EQ(default_scope.name, "_default");
  EXPECT_TRUE(default_scope.collections.empty());

  const auto empty = parse(R"({"uid": "0", "scopes": []})");
  EXPECT_EQ(empty.uid, 0U);
  EXPECT_TRUE(empty.scopes.empty());
  // The id is made anew for each parse and does not come from the document's uid.
  EXPECT_NE(empty.id, manifest.id);
}

struct malformed
{
  std::string name;
  std::string json;
  std::string message; // a part of what()
};

// The rows go down the levels from manifest to scope to collection, and at each level try a
// missing member and a member of the wrong type.
TEST(CollectionsManifestJson, MalformedManifestsAreRefusedWhole)
{
  // Valid on its own, so in the last row only the third scope can cause the refusal.
  const std::string good_scope = R"({"uid": "0", "name": "s", "collections": []})";
  const std::vector<malformed> rows = {
    { "top level array", R"([])", "object" },
    { "no uid", R"({"scopes": []})", "'uid' not found" },
    { "no scopes", R"({"uid": "1"})", "'scopes' not found" },
    { "uid a number", R"({"uid": 26, "scopes": []})", "string" },
    { "uid not hexadecimal", R"({"uid": "zz", "scopes": []})", "invalid stoull argument" },
    { "uid too large", R"({"uid": "10000000000000000", "scopes": []})", "stoull argument out of range" },
    { "scopes an object", R"({"uid": "1", "scopes": {}})", "array" },
    { "scope not an object", R"({"uid": "1", "scopes": [1]})", "object" },
    { "scope without uid", R"({"uid": "1", "scopes": [{"name": "s", "collections": []}]})", "'uid' not found" },
    { "scope without name", R"({"uid": "1", "scopes": [{"uid": "1", "collections": []}]})", "'name' not found" },
    { "scope without collections",
      R"({"uid": "1", "scopes": [{"uid": "1", "name": "s"}]})",
      "'collections' not found" },
    { "scope name a number", R"({"uid": "1", "scopes": [{"uid": "1", "name": 5, "collections": []}]})", "string" },
    { "collections an object", R"({"uid": "1", "scopes": [{"uid": "1", "name": "s", "collections": {}}]})", "array" },
    { "collection not an object",
      R"({"uid": "1", "scopes": [{"uid": "1", "name": "s", "collections": [null]}]})",
      "object" },
    { "collection without uid",
      R"({"uid": "1", "scopes": [{"uid": "1", "name": "s", "collections": [{"name": "c"}]}]})",
      "'uid' not found" },
    { "collection without name",
      R"({"uid": "1", "scopes": [{"uid": "1", "name": "s", "collections": [{"uid": "2"}]}]})",
      "'name' not found" },
    { "collection uid a number",
      R"({"uid": "1", "scopes": [{"uid": "1", "name": "s", "collections": [{"uid": 2, "name": "c"}]}]})",
      "string" },
    { "maxTTL a boolean",
      R"({"uid": "1", "scopes": [{"uid": "1", "name": "s", "collections": [{"uid": "2", "name": "c", "maxTTL": true}]}]})",
      "boolean" },
    { "maxTTL a string",
      R"({"uid": "1", "scopes": [{"uid": "1", "name": "s", "collections": [{"uid": "2", "name": "c", "maxTTL": "60"}]}]})",
      "string" },
    { "history a number",
      R"({"uid": "1", "scopes": [{"uid": "1", "name": "s", "collections": [{"uid": "2", "name": "c", "history": 0}]}]})",
      "boolean" },
    { "history a string",
      R"({"uid": "1", "scopes": [{"uid": "1", "name": "s", "collections": [{"uid": "2", "name": "c", "history": "true"}]}]})",
      "boolean" },
    // good scopes before a bad one do not survive
    { "bad last scope",
      R"({"uid": "1", "scopes": [)" + good_scope + "," + good_scope + R"(, {"uid": "1", "name": "s"}]})",
      "'collections' not found" },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Kept outside the try block: a typing error in a row's JSON then fails the test instead of
    // passing for a refusal.
    const auto value = utils::json::parse_json_text(r.json);
    try {
      const auto manifest = topology::collections_manifest_from_json(value);
      // Reached only if the manifest was accepted; the scope count shows how much of it was read.
      ADD_FAILURE() << "accepted, " << manifest.scopes.size() << " scopes";
    } catch (const std::exception& e) {
      // Only a fragment is compared, so the rest of the wording may change; the full text is
      // printed on a mismatch.
      EXPECT_NE(std::string_view{ e.what() }.find(r.message), std::string_view::npos) << e.what();
    }
  }
}
} // namespace
