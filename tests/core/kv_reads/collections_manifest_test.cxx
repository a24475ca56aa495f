// The collections manifest request through cluster::execute: the bucket's manifest as the test
// cluster keeps it, and manifests it is told to answer instead, of which one that does not parse
// is a parsing failure, never an empty success.

#include "reads_harness.hxx"

#include "core/error_codes.hxx"
#include "core/operations/management/collections_manifest_get.hxx"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test::kv_reads;

namespace {
class KvCollectionsManifest : public reads_suite
{};

// Sets a manifest at the server and reads it back, so uids given as numbers must come through the
// reply unchanged.
TEST_F(KvCollectionsManifest, TheBucketsManifest)
{
  control("setCollections",
          { { "uid", 0x1a },
            { "scopes", { { "_default", { { "_default", 0 } } }, { "tenants", { { "a", 0x20 }, { "b", 0x21 } } } } } });
  const auto response =
    execute(cluster(), core::operations::management::collections_manifest_get_request{ { "default", "" } });
  ASSERT_FALSE(response.ctx.ec()) << response.ctx.ec().message();
  EXPECT_EQ(response.manifest.uid, 0x1aU);
  // Stops the test here if a scope is missing, since the next line indexes the second one; the
  // size check on collections does the same. Index 1 relies on _default being listed first.
  ASSERT_EQ(response.manifest.scopes.size(), 2U);
  const auto& tenants = response.manifest.scopes[1];
  EXPECT_EQ(tenants.name, "tenants");
  ASSERT_EQ(tenants.collections.size(), 2U);
  EXPECT_EQ(tenants.collections[0].name, "a");
  EXPECT_EQ(tenants.collections[0].uid, 0x20U);
  EXPECT_EQ(tenants.collections[1].uid, 0x21U);
}

// Failing rows expect uid 0 and no scopes, so no part of a rejected manifest may reach the
// response.
TEST_F(KvCollectionsManifest, AnswersByTheManifestItCarries)
{
  struct row
  {
    const char* name;
    int status;
    std::string value;
    std::error_code ec;
    std::uint64_t uid;
    std::size_t scopes;
  };
  // The uid is hexadecimal text: "1a" is 1 * 16 + 10 = 26, the number the first row expects. The
  // error-status row sends this same valid body, to show that the status decides before the
  // manifest counts.
  const std::string good =
    R"({"uid":"1a","scopes":[{"uid":"8","name":"ironworks","collections":[{"uid":"9","name":"hovels"}]}]})";
  const std::vector<row> table{
    { "a manifest", 0x00, good, {}, 26, 1 },
    { "not JSON", 0x00, "uid=1a", errc::common::parsing_failure, 0, 0 },
    { "no uid", 0x00, R"({"scopes":[]})", errc::common::parsing_failure, 0, 0 },
    { "a uid that is not hex", 0x00, R"({"uid":"zz","scopes":[]})", errc::common::parsing_failure, 0, 0 },
    { "JSON that is no object", 0x00, R"(["uid","1a"])", errc::common::parsing_failure, 0, 0 },
    { "an error status", 0x24, good, errc::common::authentication_failure, 0, 0 },
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.name);
    // Limited to one reply, so that each row's rule is used up by its own request and does not
    // answer the next row's.
    add_rule(0xba, { { "status", r.status }, { "value", r.value }, { "times", 1 } });
    const auto response =
      execute(cluster(), core::operations::management::collections_manifest_get_request{ { "default", "" } });
    EXPECT_EQ(response.ctx.ec(), r.ec) << response.ctx.ec().message();
    EXPECT_EQ(response.manifest.uid, r.uid);
    EXPECT_EQ(response.manifest.scopes.size(), r.scopes);
    // The operation id starts with the opcode in hex, here 0xba, in failed responses too.
    EXPECT_EQ(response.ctx.operation_id().substr(0, 3), "ba/");
  }
}
} // namespace
