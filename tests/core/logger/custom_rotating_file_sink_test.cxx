/*
 * Checks how log files are named, found again after a restart, and rotated. The helper functions
 * for names, paths and indexes are tested with tables of inputs, and the sink is tested by the
 * files it leaves in a temporary directory. Sink tests that read a log back share one shape: an
 * inner block owns the sink, alone or through a logger, and the files are read only once that
 * block has ended. The order matters because destroying the sink writes the closing banner, which
 * the expected line counts include.
 */
#include "core/logger/custom_rotating_file_sink.hxx"
#include "core/logger/log_file_index.hxx"
#include "core/logger/log_pattern.hxx"

#include "tests/core/logger/temporary_directory.hxx"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spdlog/logger.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {
using tarnwick::core::logger::custom_rotating_file_sink_mt;
using tarnwick::core::logger::custom_rotating_file_sink_st;
using tarnwick::core::logger::find_last_log_index;
using tarnwick::core::logger::log_file_name;
using tarnwick::core::logger::log_pattern;
using tarnwick::core::logger::split_log_path;
using tarnwick::test::read_file;
using tarnwick::test::temporary_directory;
using tarnwick::test::write_file;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

// Both banners are matched at the end of a line, since the pattern puts time, level and ids in
// front. For the opening banner this also proves that nothing follows the file's path.
constexpr const char* opening_banner = "---------- Opening logfile: ";
constexpr const char* closing_banner = "---------- Closing logfile";

// A final line end adds no empty element and empty text gives an empty vector, so the size equals
// the number of records as long as no message contains a line break.
std::vector<std::string>
lines_of(const std::string& text)
{
  std::vector<std::string> lines;
  std::istringstream in{ text };
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Callers pass a temporary sink pointer, so the logger ends up as its only owner, and the end of
// the logger's scope also closes the file. The trace level keeps the logger from filtering out
// messages before they reach the sink.
std::shared_ptr<spdlog::logger>
logger_over(std::shared_ptr<spdlog::sinks::sink> sink)
{
  auto logger = std::make_shared<spdlog::logger>("rotation_test", std::move(sink));
  logger->set_level(spdlog::level::trace);
  return logger;
}

TEST(LogFileName, PadsTheIndexToSixDigits)
{
  EXPECT_EQ("logs/client.000003.txt", log_file_name("logs/client", 3));
  EXPECT_EQ("client.000000.txt", log_file_name("client", 0));
  // Six digits are a minimum width: a seven-digit index is written in full, not cut.
  EXPECT_EQ("client.1000000.txt", log_file_name("client", 1000000));
}

TEST(SplitLogPath, SeparatesDirectoryAndFile)
{
  struct split_case
  {
    std::string path;
    std::string file;
    std::string directory;
  };
  // Index 0 of the result is the file and index 1 the directory. Runs of separators count as one,
  // a backslash separates like a slash, a path without a directory gives ".", and the root stays
  // "/" instead of becoming empty.
  const std::vector<split_case> cases{
    { "client", "client", "." },
    { "logs/client", "client", "logs" },
    { "logs//client", "client", "logs" },
    { "logs\\client", "client", "logs" },
    { "/client", "client", "/" },
    { "//client", "client", "/" },
    { "/var/log/app/client", "client", "/var/log/app" },
    { "logs/", "", "logs" },
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.file, split_log_path(c.path, 0)) << c.path;
    EXPECT_EQ(c.directory, split_log_path(c.path, 1)) << c.path;
  }
}

TEST(FindLastLogIndex, TakesTheHighestParsableIndex)
{
  struct index_case
  {
    std::vector<std::string> files;
    std::uint32_t expected;
  };
  // The number is read leniently: leading blanks are skipped and trailing letters ignored, so "5x"
  // gives 5. An index that does not parse or does not fit 32 bits is passed over, which is why
  // 99999999999 loses to 2, while 4294967295 is the largest that still counts. A name only has to
  // begin with the base name, so "clientele.000008.txt" counts for "client".
  const std::vector<index_case> cases{
    { {}, 0 },
    { { "client.000003.txt", "client.000010.txt", "client.000004.txt" }, 10 },
    { { "client.000003.txt", "client.abc.txt" }, 3 },
    { { "client.000007.log" }, 0 },
    { { "client.5x.txt" }, 5 },
    { { "client. 12.txt" }, 12 },
    { { "client.99999999999.txt", "client.000002.txt" }, 2 },
    { { "client.4294967295.txt" }, 4294967295U },
    { { "client.-1.txt" }, 0 },
    { { "other.000009.txt", "client.000001.txt" }, 1 },
    { { "clientele.000008.txt" }, 8 },
  };
  for (const auto& c : cases) {
    // A fresh directory for each row keeps files of earlier rows out of the search.
    const temporary_directory directory;
    for (const auto& name : c.files) {
      write_file(directory.file(name), "x");
    }
    EXPECT_EQ(c.expected, find_last_log_index(directory.file("client"))) << testing::PrintToString(c.files);
  }
}

TEST(FindLastLogIndex, MissingDirectoryGivesZero)
{
  const temporary_directory directory;
  // The result is the same as for an empty directory, and no exception escapes.
  EXPECT_EQ(0U, find_last_log_index(directory.file("absent/client")));
}

TEST(CustomRotatingFileSink, FirstFileStartsWithTheOpeningBanner)
{
  const temporary_directory directory;
  const auto base = directory.file("client");
  {
    // No message is logged, so the two lines expected below come from construction and destruction
    // alone.
    custom_rotating_file_sink_st sink{ base, 1000, log_pattern };
  }
  const auto lines = lines_of(read_file(base + ".000000.txt"));
  ASSERT_EQ(2U, lines.size());
  EXPECT_THAT(lines[0], EndsWith(std::string{ opening_banner } + base + ".000000.txt"));
  // Local time, elapsed milliseconds, level, process id and thread id 0.
  EXPECT_THAT(
    lines[0],
    testing::MatchesRegex(R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\.[0-9]{3}\] +[0-9]+ms \[info\] \[[0-9]+,0\] .*)"));
  EXPECT_THAT(lines[1], EndsWith(closing_banner));
}

TEST(CustomRotatingFileSink, RecordThatPassesTheCycleSizeEndsTheFile)
{
  const temporary_directory directory;
  const auto base = directory.file("client");
  // Each message is 4000 bytes: the third one passes 10000 whatever the banner's length.
  const std::string message(4000, 'm');
  {
    auto logger = logger_over(std::make_shared<custom_rotating_file_sink_mt>(base, 10000, log_pattern));
    for (int i = 0; i < 4; ++i) {
      logger->info(message);
    }
  }
  const auto first = lines_of(read_file(base + ".000000.txt"));
  // The size is compared after a record is written, so the record that passes the limit stays
  // whole in the old file. Three messages make 12000 bytes, giving banner, three messages and
  // closing banner here, and only the fourth message goes to 000001.
  ASSERT_EQ(5U, first.size());
  EXPECT_THAT(first[0], EndsWith(std::string{ opening_banner } + base + ".000000.txt"));
  for (std::size_t i = 1; i <= 3; ++i) {
    EXPECT_THAT(first[i], EndsWith("] " + message));
    EXPECT_THAT(first[i], HasSubstr("[info]"));
  }
  EXPECT_THAT(first[4], EndsWith(closing_banner));

  const auto second = lines_of(read_file(base + ".000001.txt"));
  ASSERT_EQ(3U, second.size());
  EXPECT_THAT(second[0], EndsWith(std::string{ opening_banner } + base + ".000001.txt"));
  EXPECT_THAT(second[1], EndsWith("] " + message));
  EXPECT_THAT(second[2], EndsWith(closing_banner));
  EXPECT_FALSE(std::filesystem::exists(base + ".000002.txt"));
}

TEST(CustomRotatingFileSink, ResumesInTheLastFileWhileItHasRoom)
{
  struct resume_case
  {
    std::string name;
    std::vector<std::pair<std::string, std::size_t>> existing; // file name and size
    std::uint64_t cycle_size;
    std::string expected; // file that receives the opening banner
  };
  // Only the file with the highest index decides. It is resumed up to and including the cycle
  // size: 100 bytes of 100 still continue in 000004, while 101 start 000005.
  const std::vector<resume_case> cases{
    { "empty directory", {}, 100, "client.000000.txt" },
    { "last file has room", { { "client.000004.txt", 10 } }, 100, "client.000004.txt" },
    { "last file exactly full", { { "client.000004.txt", 100 } }, 100, "client.000004.txt" },
    { "last file over the size", { { "client.000004.txt", 101 } }, 100, "client.000005.txt" },
    { "older files do not count",
      { { "client.000002.txt", 10 }, { "client.000003.txt", 500 } },
      100,
      "client.000004.txt" },
    { "seven digits", { { "client.999999.txt", 200 } }, 100, "client.1000000.txt" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const temporary_directory directory;
    const auto base = directory.file("client");
    for (const auto& [name, size] : c.existing) {
      write_file(directory.file(name), std::string(size, 'o'));
    }
    {
      custom_rotating_file_sink_st sink{ base, c.cycle_size, log_pattern };
    }
    const auto expected_path = directory.file(c.expected);
    const auto content = read_file(expected_path);
    // Stays 0 when the sink is expected to start a new file, and the whole content is then the
    // sink's own.
    std::size_t previous_size = 0;
    for (const auto& [name, size] : c.existing) {
      if (name == c.expected) {
        previous_size = size;
      }
    }
    // Appended, never truncated: the old bytes stay in front of the banner.
    EXPECT_EQ(std::string(previous_size, 'o'), content.substr(0, previous_size));
    // The filler has no line end, so the opening banner follows it on the same line. Cutting the
    // old bytes off leaves just what this sink wrote.
    const auto lines = lines_of(content.substr(previous_size));
    ASSERT_EQ(2U, lines.size());
    EXPECT_THAT(lines[0], EndsWith(std::string{ opening_banner } + expected_path));
    EXPECT_THAT(lines[1], EndsWith(closing_banner));
    // Files that were not resumed must keep their size, so the sink may neither append to them nor
    // empty them.
    for (const auto& [name, size] : c.existing) {
      if (name != c.expected) {
        EXPECT_EQ(size, std::filesystem::file_size(directory.file(name))) << name;
      }
    }
  }
}

TEST(CustomRotatingFileSink, NewSinkContinuesInTheRotatedFile)
{
  const temporary_directory directory;
  const auto base = directory.file("client");
  {
    auto logger = logger_over(std::make_shared<custom_rotating_file_sink_mt>(base, 10000, log_pattern));
    logger->info(std::string(20000, 'a')); // passes the cycle size at once: 000001 holds two banners
  }
  {
    auto logger = logger_over(std::make_shared<custom_rotating_file_sink_mt>(base, 10000, log_pattern));
    logger->info("second run");
  }
  const auto lines = lines_of(read_file(base + ".000001.txt"));
  // Two banners come from the first run and three lines from the second, which resumed 000001
  // because two banners are far below 10000 bytes.
  ASSERT_EQ(5U, lines.size());
  EXPECT_THAT(lines[0], EndsWith(std::string{ opening_banner } + base + ".000001.txt"));
  EXPECT_THAT(lines[1], EndsWith(closing_banner));
  EXPECT_THAT(lines[2], EndsWith(std::string{ opening_banner } + base + ".000001.txt"));
  EXPECT_THAT(lines[3], EndsWith("] second run"));
  EXPECT_THAT(lines[4], EndsWith(closing_banner));
  EXPECT_FALSE(std::filesystem::exists(base + ".000002.txt"));
}

TEST(CustomRotatingFileSink, FailedRotationKeepsWritingToTheOpenFile)
{
  const temporary_directory directory;
  const auto base = directory.file("client");
  const std::string message(300, 'b');
  {
    // The sink opens 000000 before the obstacle is created, so the failure hits the rotation and
    // not the construction. Each 300-byte message passes the 200-byte cycle and triggers an
    // attempt.
    auto logger = logger_over(std::make_shared<custom_rotating_file_sink_mt>(base, 200, log_pattern));
    // A directory where the next log file should be makes opening it fail.
    std::filesystem::create_directory(base + ".000001.txt");
    logger->info(message);
    logger->info(message);
    std::filesystem::remove(base + ".000001.txt");
    // This record still goes to 000000, because rotation follows the write. With the directory
    // gone, that rotation succeeds and the next record finds a new file.
    logger->info("after the obstacle");
    logger->info("in the new file");
  }
  const auto first = lines_of(read_file(base + ".000000.txt"));
  // The three messages are adjacent, with the closing banner only after the last, so a failed
  // attempt leaves no closing banner in the file that stays open.
  ASSERT_EQ(5U, first.size());
  EXPECT_THAT(first[1], EndsWith(message));
  EXPECT_THAT(first[2], EndsWith(message));
  EXPECT_THAT(first[3], EndsWith("] after the obstacle"));
  EXPECT_THAT(first[4], EndsWith(closing_banner));
  // The retry reused the index that had failed.
  const auto second = lines_of(read_file(base + ".000001.txt"));
  // With a cycle of only 200 bytes, the length of the temporary path affects how soon 000001 is
  // full. The line count is therefore a lower bound, and the last message may be in either file.
  ASSERT_GE(second.size(), 2U);
  EXPECT_THAT(second[0], EndsWith(std::string{ opening_banner } + base + ".000001.txt"));
  EXPECT_THAT(read_file(base + ".000001.txt") + read_file(base + ".000002.txt"), HasSubstr("] in the new file"));
}

TEST(CustomRotatingFileSink, KeepsItsOwnPattern)
{
  const temporary_directory directory;
  const auto base = directory.file("client");
  {
    auto logger = logger_over(std::make_shared<custom_rotating_file_sink_st>(base, 100000, log_pattern));
    // Setting a pattern on an spdlog logger hands a new formatter to its sinks. The line must
    // still come out in the layout given at construction, without "PLAIN".
    logger->set_pattern("PLAIN %v");
    logger->warn("kept");
  }
  const auto lines = lines_of(read_file(base + ".000000.txt"));
  ASSERT_EQ(3U, lines.size());
  EXPECT_THAT(lines[1], testing::MatchesRegex(R"(\[.*\] +[0-9]+ms \[warn\] \[[0-9]+,[0-9]+\] kept)"));
}

TEST(CustomRotatingFileSink, UnopenableFirstFileThrows)
{
  const temporary_directory directory;
  write_file(directory.file("plain-file"), "not a directory");
  // A regular file stands where the path needs a directory, so the first log file cannot be
  // created.
  const auto base = directory.file("plain-file/client");
  try {
    custom_rotating_file_sink_st sink{ base, 100, log_pattern };
    // Reached only if the constructor returns without throwing.
    FAIL() << "the sink opened " << base;
  } catch (const spdlog::spdlog_ex& e) {
    // Only the start is compared, which leaves room for a system error text after it.
    EXPECT_THAT(e.what(), StartsWith("Failed opening file " + base + ".000000.txt for writing"));
  }
}
} // namespace
