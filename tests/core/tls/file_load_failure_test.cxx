// What a user is told of a TLS file that cannot be loaded: the path as given, unless it is longer
// than any path the system opens.

#include "core/tls/file_load_failure.hxx"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

namespace {
using tarnwick::core::tls::describe_file_load_failure;

TEST(FileLoadFailure, PathIsQuotedWholeUpToTheLongestThatOpens)
{
  const std::string deep = "/nonexistent-" + std::string(4000, 'd') + ".pem";
  const std::string huge = "/nonexistent-" + std::string(1U << 20U, 'h') + ".pem";
  struct path_case
  {
    const char* name;
    std::string path;
    std::string expected;
  };
  const std::vector<path_case> cases{
    { "a missing file",
      "/nonexistent/ca.pem",
      R"(unable to load the trust file "/nonexistent/ca.pem": )" +
        std::make_error_code(std::errc::no_such_file_or_directory).message() },
    { "a path near the longest",
      deep,
      "unable to load the trust file \"" + deep +
        "\": " + std::make_error_code(std::errc::filename_too_long).message() },
    { "a path longer than any that opens",
      huge,
      "unable to load the trust file \"/nonexistent-" + std::string(51, 'h') + "… (" + std::to_string(huge.size()) +
        " bytes)\": " + std::make_error_code(std::errc::filename_too_long).message() },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto said = describe_file_load_failure("trust file", c.path, {});
    EXPECT_EQ(said.size(), c.expected.size());
    EXPECT_TRUE(said == c.expected) << said.substr(0, 300);
  }
}
} // namespace
