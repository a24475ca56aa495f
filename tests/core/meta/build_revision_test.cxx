#include "core/meta/version.hxx"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {
using namespace tarnwick::core;

// The output of a git command run in the source tree; empty when git or the repository is missing.
std::string
git_output(const std::string& arguments)
{
  const std::string command = "git -C '" TWPP_SOURCE_DIR "' " + arguments + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return {};
  }
  std::string output;
  char buffer[256];
  while (const std::size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) {
    output.append(buffer, n);
  }
  if (::pclose(pipe) != 0) {
    return {};
  }
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
    output.pop_back();
  }
  return output;
}

// The facts are read at build time: a build after a new commit reports that commit, not the one
// checked out when the build folder was configured.
TEST(BuildRevision, IsTheCheckedOutCommit)
{
  const auto head = git_output("rev-parse HEAD");
  if (head.empty()) {
    GTEST_SKIP() << "the source tree is not a git checkout";
  }
  const auto info = meta::build_info();
  EXPECT_EQ(info.at("revision"), head) << "rebuild after checking out another revision";
  EXPECT_EQ(meta::build_info_line().rfind("rev=\"" + head + "\"", 0), 0U);
  const auto description = git_output("describe --tags --long --always");
  if (const auto parsed = meta::parse_version_text(description); !parsed.empty()) {
    EXPECT_EQ(meta::sdk_semver(), parsed);
  }
}
} // namespace
