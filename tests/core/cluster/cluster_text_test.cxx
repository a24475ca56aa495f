#include "core/cluster.hxx"

#include <asio/io_context.hpp>
#include <fmt/format.h>

#include <gtest/gtest.h>

#include <utility>

namespace {
using tarnwick::core::cluster;

// The text form names the handle and the implementation it shares with its copies, and how many
// owners that implementation has; a moved-from handle has none.
TEST(ClusterText, HandleImplementationAndOwners)
{
  asio::io_context ctx;
  cluster first{ ctx };
  const cluster copy = first;
  const auto text = first.to_string();
  const auto impl_at = text.find(" impl=0x");
  ASSERT_NE(impl_at, std::string::npos) << text;
  const auto impl = text.substr(impl_at + 6, text.find(',', impl_at) - impl_at - 6);
  EXPECT_EQ(text, fmt::format("#<cluster:{} impl={}, use_count=2>", fmt::ptr(&first), impl));
  EXPECT_EQ(copy.to_string(), fmt::format("#<cluster:{} impl={}, use_count=2>", fmt::ptr(&copy), impl));
  EXPECT_EQ(impl.find_first_not_of("0123456789abcdef", 2), std::string::npos) << impl;

  cluster moved = std::move(first);
  EXPECT_EQ(moved.to_string(), fmt::format("#<cluster:{} impl={}, use_count=2>", fmt::ptr(&moved), impl));
  // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from handle is what is shown
  EXPECT_EQ(first.to_string(), fmt::format("#<cluster:{} impl=(none), use_count=(none)>", fmt::ptr(&first)));
}
} // namespace
