// Each document read through cluster::execute against the test cluster: the bucket is opened on
// the first request, the key mapped to its node, and the reply turned into the response record.

#include "reads_harness.hxx"

#include "core/error_codes.hxx"
#include "core/operations/document_get.hxx"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test::kv_reads;

namespace {
class KvReads : public reads_suite
{};

TEST_F(KvReads, GetOpensTheBucketAndReadsTheDocument)
{
  const auto cas = seed({ { { "key", "doc-1" }, { "value", R"({"a":1})" }, { "flags", 42 } } });
  core::operations::get_request request{};
  request.id = core::document_id{ "default", "_default", "_default", "doc-1" };
  const auto response = execute(cluster(), request);
  ASSERT_FALSE(response.ctx.ec()) << response.ctx.ec().message();
  EXPECT_EQ(text_of(response.value), R"({"a":1})");
  EXPECT_EQ(response.cas, cas);
  EXPECT_EQ(response.flags, 42U);
  EXPECT_EQ(response.ctx.id(), "doc-1");
  EXPECT_EQ(response.ctx.bucket(), "default");
  EXPECT_EQ(response.ctx.operation_id().substr(0, 3), "00/");
  ASSERT_TRUE(response.ctx.last_dispatched_to().has_value());

  // the second read finds the bucket open
  request.id = core::document_id{ "default", "_default", "_default", "missing" };
  const auto missing = execute(cluster(), request);
  EXPECT_EQ(missing.ctx.ec(), errc::key_value::document_not_found);
  EXPECT_TRUE(missing.value.empty());
  EXPECT_EQ(missing.cas, 0U);
}
} // namespace
