/*
 * Checks file logging end to end: loggers are created through the public functions, written to and
 * shut down, and the resulting files are then read back. Reading comes after shutdown because an
 * asynchronous logger may still hold records and because the closing banner appears only when the
 * file closes. Creators return an empty optional on success and an error text on failure, so tests
 * compare the result with std::nullopt. Log files are named by a base path plus a six-digit index,
 * as in client.000000.txt, and the index grows when a file has no room left under the cycle size.
 */
#include "core/logger/logger.hxx"
#include "core/logger/logger_names.hxx"

#include "tests/core/logger/logger_fixture.hxx"
#include "tests/core/logger/temporary_directory.hxx"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {
namespace logger = tarnwick::core::logger;
using logger::level;
using tarnwick::test::read_file;
using tarnwick::test::temporary_directory;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

using FileLoggerTest = tarnwick::test::logger_test;

constexpr const char* cycle_variable = "TARNWICK_CXX_CLIENT_MAXIMIZE_LOGGER_CYCLE_SIZE";
constexpr std::uintmax_t one_gibibyte = 1073741824;

// Splits at newlines; a final newline adds no empty entry, so a text of two terminated lines gives
// two entries and an empty text none.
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

// Turns the console off so that records go to the file; the other settings keep their defaults,
// asynchronous writing and level info among them.
logger::configuration
quiet_config(const std::string& filename)
{
  logger::configuration config{};
  config.filename = filename;
  config.console = false;
  return config;
}

// Sets or clears the cycle-size variable for one scope.
class cycle_variable_guard
{
public:
  explicit cycle_variable_guard(const std::optional<std::string>& value)
  {
    if (const char* old = std::getenv(cycle_variable); old != nullptr) {
      // Copied before apply runs, because setenv and unsetenv may invalidate the pointer that
      // getenv returned.
      saved_ = old;
    }
    apply(value);
  }
  cycle_variable_guard(const cycle_variable_guard&) = delete;
  cycle_variable_guard& operator=(const cycle_variable_guard&) = delete;
  ~cycle_variable_guard() { apply(saved_); }

private:
  static void apply(const std::optional<std::string>& value)
  {
    // An empty string still sets the variable, to an empty value; only nullopt removes it. The
    // cycle-size cases cover both.
    if (value) {
      ::setenv(cycle_variable, value->c_str(), 1);
    } else {
      ::unsetenv(cycle_variable);
    }
  }

  // Stays nullopt when the variable was not set, so that the destructor removes it again instead
  // of leaving it empty.
  std::optional<std::string> saved_{};
};

TEST_F(FileLoggerTest, DefaultConfiguration)
{
  const logger::configuration config{};
  EXPECT_EQ("", config.filename);
  EXPECT_EQ(8192U, config.buffer_size);
  EXPECT_EQ(104857600U, config.cycle_size);
  EXPECT_FALSE(config.synchronous);
  EXPECT_TRUE(config.console);
  EXPECT_EQ(level::info, config.log_level);
  EXPECT_EQ(level::trace, config.console_log_level);
  EXPECT_EQ(nullptr, config.sink);
}

TEST_F(FileLoggerTest, ProtocolLoggerNeedsAFileName)
{
  EXPECT_EQ(std::optional<std::string>{ "File name is missing" }, logger::create_protocol_logger(quiet_config("")));
  EXPECT_FALSE(logger::should_log_protocol());

  const temporary_directory directory;
  ASSERT_EQ(std::nullopt, logger::create_protocol_logger(quiet_config(directory.file("traffic"))));
  // The raw pointer is kept only for comparison: the same address afterwards shows that the failed
  // call left the registered logger in place.
  const auto* before = spdlog::get(logger::protocol_logger_name).get();
  EXPECT_EQ(std::optional<std::string>{ "File name is missing" }, logger::create_protocol_logger(quiet_config("")));
  EXPECT_TRUE(logger::should_log_protocol());
  EXPECT_EQ(before, spdlog::get(logger::protocol_logger_name).get());
}

TEST_F(FileLoggerTest, ProtocolLoggerWritesTrafficAtTraceToItsFiles)
{
  const temporary_directory directory;
  const auto base = directory.file("traffic");
  // The binding's configuration: asynchronous, level info (raised to trace).
  ASSERT_EQ(std::nullopt, logger::create_protocol_logger(quiet_config(base)));
  ASSERT_TRUE(logger::should_log_protocol());
  auto registered = spdlog::get(logger::protocol_logger_name);
  ASSERT_NE(nullptr, registered);
  EXPECT_EQ(spdlog::level::trace, registered->level());

  logger::create_console_logger();
  // The new level reaches the main logger but not the protocol logger, which must stay at trace or
  // its traffic would be dropped.
  logger::set_log_levels(level::err);
  EXPECT_EQ(spdlog::level::trace, registered->level());
  EXPECT_EQ(spdlog::level::err, spdlog::get(logger::main_logger_name)->level());

  for (int i = 0; i < 3; ++i) {
    TW_LOG_PROTOCOL("[{}] packet {:02x}", "session", i);
  }
  logger::shutdown();
  EXPECT_FALSE(logger::should_log_protocol());
  // The file closes, with its closing banner, when the last reference to the logger goes.
  registered.reset();
  const auto lines = lines_of(read_file(base + ".000000.txt"));
  // Opening banner, three packets, closing banner.
  ASSERT_EQ(5U, lines.size()) << read_file(base + ".000000.txt");
  EXPECT_THAT(lines[0], EndsWith("---------- Opening logfile: " + base + ".000000.txt"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_THAT(lines[1 + i], HasSubstr(" [trac] "));
    EXPECT_THAT(lines[1 + i], EndsWith(fmt::format("] [session] packet {:02x}", i)));
  }
  EXPECT_THAT(lines[4], EndsWith("---------- Closing logfile"));
}

TEST_F(FileLoggerTest, ProtocolLoggerIsReplaced)
{
  const temporary_directory directory;
  ASSERT_EQ(std::nullopt, logger::create_protocol_logger(quiet_config(directory.file("first"))));
  TW_LOG_PROTOCOL("to the first");
  ASSERT_EQ(std::nullopt, logger::create_protocol_logger(quiet_config(directory.file("second"))));
  TW_LOG_PROTOCOL("to the second");
  logger::shutdown();
  EXPECT_FALSE(logger::should_log_protocol());

  const auto first = lines_of(read_file(directory.file("first.000000.txt")));
  const auto second = lines_of(read_file(directory.file("second.000000.txt")));
  // Each file must hold its own pair of banners and one message; a message landing in the wrong
  // file would change both counts.
  ASSERT_EQ(3U, first.size());
  EXPECT_THAT(first[1], EndsWith("] to the first"));
  EXPECT_THAT(first[2], EndsWith("---------- Closing logfile"));
  ASSERT_EQ(3U, second.size());
  EXPECT_THAT(second[1], EndsWith("] to the second"));
  EXPECT_THAT(second[2], EndsWith("---------- Closing logfile"));
}

TEST_F(FileLoggerTest, FileLoggerBecomesTheMainLogger)
{
  const temporary_directory directory;
  const auto base = directory.file("logs/client");
  auto config = quiet_config(base);
  config.synchronous = true;
  config.log_level = level::debug;
  // Two messages of 4000 characters leave the first file under 10000 bytes and the third takes it
  // past, so the next file is opened without waiting for another record.
  config.cycle_size = 10000;
  ASSERT_EQ(std::nullopt, logger::create_file_logger(config));
  EXPECT_TRUE(logger::should_log(level::debug));
  EXPECT_FALSE(logger::should_log(level::trace));
  EXPECT_EQ(logger::main_logger(), spdlog::get(logger::main_logger_name).get());

  const std::string message(4000, 'x');
  for (int i = 0; i < 3; ++i) {
    TW_LOG_DEBUG("{}", message);
  }
  TW_LOG_TRACE("dropped");
  logger::shutdown();
  EXPECT_FALSE(logger::is_initialized());

  const auto first = lines_of(read_file(base + ".000000.txt"));
  // Opening banner, three messages, closing banner. The second file holds just its two banners,
  // because the trace statement is dropped at level debug.
  ASSERT_EQ(5U, first.size());
  EXPECT_THAT(first[3], HasSubstr(" [debu] "));
  EXPECT_THAT(first[4], EndsWith("---------- Closing logfile"));
  const auto second = lines_of(read_file(base + ".000001.txt"));
  ASSERT_EQ(2U, second.size());
  EXPECT_THAT(second[0], EndsWith("---------- Opening logfile: " + base + ".000001.txt"));
}

TEST_F(FileLoggerTest, UnopenableFileKeepsThePreviousLoggers)
{
  const temporary_directory directory;
  // A regular file stands where the log directory would have to be, so opening
  // plain-file/client.000000.txt cannot succeed, whatever rights the test runs with.
  tarnwick::test::write_file(directory.file("plain-file"), "not a directory");
  const auto base = directory.file("plain-file/client");
  const auto expected_prefix = "Log initialization failed: Failed opening file " + base + ".000000.txt for writing";

  const auto sink = install_capture_logger(level::info);
  const auto* main_before = logger::main_logger();
  auto config = quiet_config(base);
  config.synchronous = true;
  const auto file_error = logger::create_file_logger(config);
  ASSERT_TRUE(file_error.has_value());
  EXPECT_THAT(*file_error, StartsWith(expected_prefix));
  EXPECT_EQ(main_before, logger::main_logger());
  TW_LOG_INFO("still the capture logger");
  EXPECT_THAT(sink->lines(), ElementsAre(EndsWith("] still the capture logger")));

  ASSERT_EQ(std::nullopt, logger::create_protocol_logger(quiet_config(directory.file("traffic"))));
  // The same failure with a protocol logger in place: the earlier one must go on taking traffic,
  // which is read back from its file after shutdown.
  const auto protocol_error = logger::create_protocol_logger(quiet_config(base));
  ASSERT_TRUE(protocol_error.has_value());
  EXPECT_THAT(*protocol_error, StartsWith(expected_prefix));
  EXPECT_TRUE(logger::should_log_protocol());
  TW_LOG_PROTOCOL("still the first protocol logger");
  logger::shutdown();
  EXPECT_FALSE(logger::should_log_protocol());
  EXPECT_THAT(read_file(directory.file("traffic.000000.txt")), HasSubstr("] still the first protocol logger"));
}

// The 1 GiB rule is checked on sparse files: a file of exactly 1 GiB still has room, one byte
// more does not, and nothing close to 1 GiB is ever written.
TEST_F(FileLoggerTest, CycleSizeVariableRaisesTheLimitToOneGibibyte)
{
  struct cycle_case
  {
    std::string name;
    std::optional<std::string> variable;
    std::uintmax_t existing_size;
    bool resumes_in_existing_file;
  };
  // The configured cycle size is 100 bytes. A 50-byte file is below it and is continued; a 1 GiB
  // file is not, unless a non-empty variable lifts the limit to 1073741824 bytes. The text itself
  // is not interpreted, so "no" works like "1".
  const std::vector<cycle_case> cases{
    { "unset, configured size applies", std::nullopt, one_gibibyte, false },
    { "empty, configured size applies", std::string{}, one_gibibyte, false },
    { "set, exactly 1 GiB has room", std::string{ "1" }, one_gibibyte, true },
    { "any text counts", std::string{ "no" }, one_gibibyte, true },
    { "set, over 1 GiB", std::string{ "1" }, one_gibibyte + 1, false },
    { "unset, small file has room", std::nullopt, 50, true },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const temporary_directory directory;
    const auto base = directory.file("client");
    const auto existing = base + ".000000.txt";
    tarnwick::test::write_file(existing, "");
    std::filesystem::resize_file(existing, c.existing_size);

    {
      // The variable has to be in place while the logger is created; the end of this scope
      // restores it before shutdown and the checks.
      const cycle_variable_guard guard{ c.variable };
      auto config = quiet_config(base);
      config.synchronous = true;
      config.cycle_size = 100;
      ASSERT_EQ(std::nullopt, logger::create_file_logger(config));
    }
    logger::shutdown();
    EXPECT_FALSE(logger::is_initialized());

    // Without room in the first file, the logger moves on to index 000001.
    EXPECT_EQ(!c.resumes_in_existing_file, std::filesystem::exists(base + ".000001.txt"));
    // No statement is logged here, so the logger's own banners are what make a continued file
    // grow; a full one keeps its exact size.
    EXPECT_EQ(c.resumes_in_existing_file, std::filesystem::file_size(existing) > c.existing_size);
  }
}

TEST_F(FileLoggerTest, ExtraSinkReceivesTheRecordsInTheLogPattern)
{
  auto sink = std::make_shared<tarnwick::test::capture_sink>();
  // Creating the logger must replace this pattern; if it survived, the line would begin with
  // IGNORED and the match below would fail.
  sink->set_pattern("IGNORED %v");
  logger::configuration config{};
  config.console = false;
  config.sink = sink;
  config.log_level = level::warn;
  ASSERT_EQ(std::nullopt, logger::create_file_logger(config)); // asynchronous, no file
  TW_LOG_WARNING("through the worker");
  TW_LOG_INFO("below the level");
  logger::shutdown(); // drains the worker
  EXPECT_THAT(sink->lines(),
              ElementsAre(testing::MatchesRegex(R"(\[.*\] +[0-9]+ms \[warn\] \[[0-9]+,[0-9]+\] through the worker)")));
}
} // namespace
