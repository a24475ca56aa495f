/*
 * Checks that join_strings puts the separator between elements only, for a vector and for a list.
 */
#include "core/utils/join_strings.hxx"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

namespace {
using tarnwick::core::utils::join_strings;

TEST(JoinStrings, SeparatesButDoesNotWrap)
{
  struct join_case
  {
    std::vector<std::string> values;
    std::string separator;
    std::string expected;
  };
  // Empty elements still count: two of them joined with "," give ",".
  const std::vector<join_case> cases{
    { {}, ", ", "" },           { { "a" }, ", ", "a" },   { { "a", "b", "c" }, ", ", "a, b, c" },
    { { "a", "b" }, "", "ab" }, { { "", "" }, ",", "," }, { { "x", "", "y" }, "-", "x--y" },
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_strings(c.values, c.separator), c.expected) << c.expected;
    // A list has no random access, so joining must not depend on indexing.
    const std::list<std::string> as_list(c.values.begin(), c.values.end());
    EXPECT_EQ(join_strings(as_list, c.separator), c.expected) << c.expected;
  }
}
} // namespace
