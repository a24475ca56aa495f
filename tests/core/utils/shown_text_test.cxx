#include "core/utils/shown_text.hxx"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using tarnwick::core::utils::longest_shown_host;
using tarnwick::core::utils::longest_shown_path;
using tarnwick::core::utils::shown_text;

TEST(ShownText, LongerThanItsBoundIsShownByItsStartAndSize)
{
  const std::string euro = "\xe2\x82\xac";     // three bytes
  const std::string clef = "\xf0\x9d\x84\x9e"; // four bytes
  const std::string longest_name = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                                   "." + std::string(61, 'd'); // 253 bytes, the most DNS allows
  struct shown_case
  {
    const char* name;
    std::string text;
    std::size_t longest;
    std::string expected;
  };
  const std::vector<shown_case> cases{
    { "empty", "", longest_shown_host, "" },
    { "a host name", "node-1.cluster.test", longest_shown_host, "node-1.cluster.test" },
    { "the longest DNS name", longest_name, longest_shown_host, longest_name },
    { "at the bound", std::string(255, 'h'), longest_shown_host, std::string(255, 'h') },
    { "one past the bound", std::string(256, 'h'), longest_shown_host, std::string(64, 'h') + "… (256 bytes)" },
    { "64 MiB", std::string(64U << 20U, 'a'), longest_shown_host, std::string(64, 'a') + "… (67108864 bytes)" },
    { "a sequence across the cut is left out whole",
      std::string(62, 'x') + euro + std::string(300, 'y'),
      longest_shown_host,
      std::string(62, 'x') + "… (365 bytes)" },
    { "a four-byte sequence across the cut",
      std::string(61, 'x') + clef + std::string(300, 'y'),
      longest_shown_host,
      std::string(61, 'x') + "… (365 bytes)" },
    { "a sequence ending at the cut is kept",
      std::string(61, 'x') + euro + std::string(300, 'y'),
      longest_shown_host,
      std::string(61, 'x') + euro + "… (364 bytes)" },
    { "bytes that are no UTF-8 cost at most three bytes of the start",
      std::string(300, '\x80'),
      longest_shown_host,
      std::string(61, '\x80') + "… (300 bytes)" },
    { "a path within its bound", "/" + std::string(4000, 'p'), longest_shown_path, "/" + std::string(4000, 'p') },
    { "a path past its bound", std::string(4097, 'p'), longest_shown_path, std::string(64, 'p') + "… (4097 bytes)" },
    { "a bound below the start shown", std::string(20, 'z'), 10, std::string(10, 'z') + "… (20 bytes)" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto shown = shown_text(c.text, c.longest);
    // a long text would flood the output: only its start is printed
    EXPECT_EQ(shown.size(), c.expected.size());
    EXPECT_TRUE(shown == c.expected) << shown.substr(0, 300);
  }
}
} // namespace
