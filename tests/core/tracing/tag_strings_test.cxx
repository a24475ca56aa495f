#include "core/tracing/tag_strings.hxx"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {
// The operation id tag reads as the opaque always has: "0x" and lower-case hex, no padding.
TEST(TagStrings, OperationIdIsTheOpaqueInHex)
{
  constexpr std::uint32_t opaques[] = { 0, 1, 0x9, 0xa, 0xf, 0x10, 0x1f, 0xabcdef, 0x7fffffff, 0x80000000, 0xffffffff };
  for (const auto opaque : opaques) {
    EXPECT_EQ(tarnwick::core::tracing::operation_id_tag_value(opaque), fmt::format("0x{:x}", opaque)) << opaque;
  }
}
} // namespace
