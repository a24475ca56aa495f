/*
 * Checks the logging interface through its effects: which statements reach a capture sink, a
 * callback or nobody, and what the spdlog registry holds afterwards. There is one main logger at a
 * time and, independent of it, an optional custom callback; a statement goes to whichever of them
 * accepts it. The fixture clears both before and after a test, so a test starts from no logger.
 * The threaded tests use promises to fix the order of steps, so that they check visibility across
 * threads without relying on timing.
 */
#include "core/logger/logger.hxx"
#include "core/logger/logger_names.hxx"

#include "tests/core/logger/logger_fixture.hxx"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace logger = tarnwick::core::logger;
using logger::level;
using tarnwick::test::capture_sink;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::MatchesRegex;

using LoggerTest = tarnwick::test::logger_test;

// Listed from least to most severe; off is left out because it serves as a filter setting that no
// statement passes.
const std::vector<level> statement_levels{ level::trace, level::debug, level::info,
                                           level::warn,  level::err,   level::critical };

TEST_F(LoggerTest, NothingIsLoggedBeforeALoggerExists)
{
  for (const auto lvl : statement_levels) {
    EXPECT_FALSE(logger::should_log(lvl));
  }
  EXPECT_FALSE(logger::is_initialized());
  EXPECT_FALSE(logger::should_log_custom());
  EXPECT_FALSE(logger::should_log_protocol());
  EXPECT_EQ(nullptr, logger::main_logger());
  // Called directly, without the check that the macros make first, so the functions themselves
  // must cope with having no logger to write to.
  logger::write(__FILE__, __LINE__, __func__, level::critical, "dropped");
  logger::write_custom(__FILE__, __LINE__, __func__, level::critical, "dropped");
  logger::write_protocol(__FILE__, __LINE__, __func__, "dropped");
  logger::flush();
}

TEST_F(LoggerTest, ConsoleLoggerStartsAtInfoAndFollowsTheLevels)
{
  logger::create_console_logger();
  EXPECT_TRUE(logger::is_initialized());
  EXPECT_FALSE(logger::should_log(level::debug));
  EXPECT_TRUE(logger::should_log(level::info));

  logger::set_log_levels(level::trace);
  EXPECT_TRUE(logger::should_log(level::trace));
  EXPECT_TRUE(logger::should_log(level::debug));

  logger::set_log_levels(level::off);
  for (const auto lvl : statement_levels) {
    EXPECT_FALSE(logger::should_log(lvl));
  }
}

TEST_F(LoggerTest, SecondCreatorReplacesTheFirst)
{
  logger::create_console_logger();
  const auto* first = logger::main_logger();
  logger::create_console_logger();
  const auto* second = logger::main_logger();
  EXPECT_NE(first, second);
  const auto registered = spdlog::get(logger::main_logger_name);
  ASSERT_NE(nullptr, registered);
  EXPECT_EQ(second, registered.get());

  // The blackhole logger counts as initialised although it accepts no level, critical included.
  logger::create_blackhole_logger();
  EXPECT_TRUE(logger::is_initialized());
  EXPECT_EQ(logger::main_logger(), spdlog::get(logger::main_logger_name).get());
  for (const auto lvl : statement_levels) {
    EXPECT_FALSE(logger::should_log(lvl));
  }
}

TEST_F(LoggerTest, CoreLoggersKeepTheirPatternOverTheLibraryDefault)
{
  // Changes spdlog's global default before the logger exists; a line starting with GLOBAL would
  // show that the core logger had taken it over.
  spdlog::set_pattern("GLOBAL %v");
  const auto sink = install_capture_logger(level::info);
  TW_LOG_INFO("hello {}", "world");
  // Messages without arguments still go through formatting, which turns a doubled brace into a
  // single one; skipping that step would leave them doubled.
  TW_LOG_WARNING("braces {{}} stay single");
  TW_LOG_ERROR("{{no arguments}}");
  const auto lines = sink->lines();
  ASSERT_EQ(3U, lines.size());
  EXPECT_THAT(
    lines[0],
    MatchesRegex(
      R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\] +[0-9]+ms \[info\] \[[0-9]+,[0-9]+\] hello world)"));
  EXPECT_THAT(lines[1], MatchesRegex(R"(.* \[warn\] .* braces \{\} stay single)"));
  EXPECT_THAT(lines[2], MatchesRegex(R"(.* \[erro\] .* \{no arguments\})"));
}

TEST_F(LoggerTest, StatementsBelowTheLoggerLevelAreDropped)
{
  struct filter_case
  {
    level logger_level;
    std::vector<std::string> expected;
  };
  // A logger level admits itself and what is more severe: err leaves erro and crit, off leaves
  // nothing.
  const std::vector<filter_case> cases{
    { level::trace, { "trac", "debu", "info", "warn", "erro", "crit" } },
    { level::debug, { "debu", "info", "warn", "erro", "crit" } },
    { level::info, { "info", "warn", "erro", "crit" } },
    { level::warn, { "warn", "erro", "crit" } },
    { level::err, { "erro", "crit" } },
    { level::critical, { "crit" } },
    { level::off, {} },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.logger_level));
    const auto sink = install_capture_logger(c.logger_level);
    TW_LOG_TRACE("statement");
    TW_LOG_DEBUG("statement");
    TW_LOG_INFO("statement");
    TW_LOG_WARNING("statement");
    TW_LOG_ERROR("statement");
    TW_LOG_CRITICAL("statement");
    std::vector<std::string> seen;
    for (const auto& line : sink->lines()) {
      const auto open = line.find("ms [");
      ASSERT_NE(std::string::npos, open) << line;
      // Takes the four-letter level name after the elapsed time: in "12ms [warn]" the match starts
      // at the m, and four characters further on is the w.
      seen.push_back(line.substr(open + 4, 4));
      EXPECT_THAT(line, EndsWith("] statement"));
    }
    EXPECT_EQ(c.expected, seen);
  }
}

TEST_F(LoggerTest, LevelsOutsideTheEnumerationCountAsTrace)
{
  install_capture_logger(level::trace);
  // 42 is no enumerator and is treated as trace: it passes a logger at trace and is dropped once
  // the level is debug.
  EXPECT_TRUE(logger::should_log(static_cast<level>(42)));
  logger::set_log_levels(level::debug);
  EXPECT_FALSE(logger::should_log(static_cast<level>(42)));
  // Setting an out-of-range level sets trace.
  logger::set_log_levels(static_cast<level>(99));
  EXPECT_TRUE(logger::should_log(level::trace));
}

TEST_F(LoggerTest, LevelNames)
{
  struct name_case
  {
    std::string name;
    level expected;
  };
  // Names are case-sensitive, and an unknown or empty name gives off rather than an error.
  const std::vector<name_case> cases{
    { "trace", level::trace }, { "debug", level::debug }, { "info", level::info }, { "warning", level::warn },
    { "warn", level::warn },   { "error", level::err },   { "err", level::err },   { "critical", level::critical },
    { "off", level::off },     { "DEBUG", level::off },   { "", level::off },      { "verbose", level::off },
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, logger::level_from_name(c.name)) << c.name;
  }
}

TEST_F(LoggerTest, RegisteredLevels)
{
  // With an empty registry the lowest level is off, and the question whether all loggers are at a
  // level is answered with true because there is none to differ.
  EXPECT_EQ(level::off, logger::lowest_registered_level());
  EXPECT_TRUE(logger::all_loggers_at_level(level::info));

  logger::create_console_logger();
  auto other = std::make_shared<spdlog::logger>("other", std::make_shared<spdlog::sinks::null_sink_mt>());
  other->set_level(spdlog::level::err);
  logger::register_library_logger(other);
  // The console logger is at info and the other one at err, so the lowest is info and the two do
  // not share one level.
  EXPECT_EQ(level::info, logger::lowest_registered_level());
  EXPECT_FALSE(logger::all_loggers_at_level(level::info));

  // Reaches registered library loggers too, so the other logger moves from err to debug.
  logger::set_log_levels(level::debug);
  EXPECT_EQ(level::debug, logger::lowest_registered_level());
  EXPECT_TRUE(logger::all_loggers_at_level(level::debug));

  logger::drop_logger("other");
  EXPECT_EQ(nullptr, spdlog::get("other"));
}

TEST_F(LoggerTest, RegisteringALoggerIsLoggedAndDuplicatesAreReported)
{
  const auto sink = install_capture_logger(level::debug);
  auto other = std::make_shared<spdlog::logger>("other", std::make_shared<spdlog::sinks::null_sink_mt>());
  logger::register_library_logger(other);
  EXPECT_EQ(other, spdlog::get("other"));
  // The second attempt logs its message first and then the warning, which makes three lines for
  // two calls. The name clash is reported in the log instead of being thrown to the caller.
  logger::register_library_logger(other);
  const auto lines = sink->lines();
  ASSERT_EQ(3U, lines.size());
  EXPECT_THAT(lines[0], EndsWith("] Registering logger other"));
  EXPECT_THAT(lines[1], EndsWith("] Registering logger other"));
  EXPECT_THAT(lines[2], HasSubstr("[warn]"));
  EXPECT_THAT(lines[2],
              HasSubstr("] Exception caught when attempting to register the logger other in the spdlog registry. The "
                        "verbosity of this logger cannot be changed at runtime. e.what()=logger with name 'other' "
                        "already exists"));
}

TEST_F(LoggerTest, ReleaseDropsTheRegistryEntriesButKeepsTheMainLogger)
{
  const auto sink = install_capture_logger(level::info);
  // Only the registry lets go; the core keeps the main logger alive without it, so statements
  // still reach the sink.
  logger::release_loggers();
  EXPECT_EQ(nullptr, spdlog::get(logger::main_logger_name));
  EXPECT_EQ(nullptr, spdlog::get(logger::protocol_logger_name));
  EXPECT_TRUE(logger::is_initialized());
  TW_LOG_INFO("still here");
  EXPECT_THAT(sink->lines(), ElementsAre(EndsWith("] still here")));
}

TEST_F(LoggerTest, ShutdownRemovesTheMainLoggerOnEveryThread)
{
  const auto sink = install_capture_logger(level::info);
  std::promise<void> cached;
  std::promise<void> shut_down;
  std::thread other([&] {
    // Makes this thread look up the main logger once before shutdown, so that anything it
    // remembers from that must be given up afterwards.
    EXPECT_TRUE(logger::is_initialized());
    cached.set_value();
    shut_down.get_future().wait();
    EXPECT_FALSE(logger::is_initialized());
    EXPECT_FALSE(logger::should_log(level::critical));
    TW_LOG_CRITICAL("dropped");
  });
  cached.get_future().wait();
  logger::shutdown();
  shut_down.set_value();
  other.join();
  EXPECT_FALSE(logger::is_initialized());
  TW_LOG_CRITICAL("dropped");
  EXPECT_TRUE(sink->lines().empty());
  logger::shutdown(); // harmless a second time
}

TEST_F(LoggerTest, ThreadThatLoggedBeforeSeesTheNewLogger)
{
  std::promise<void> logged;
  std::promise<void> created;
  std::shared_ptr<capture_sink> sink;
  std::thread other([&] {
    // This thread looks for a logger before there is one; finding none must not stick to it once
    // another thread creates one.
    EXPECT_FALSE(logger::should_log(level::info));
    TW_LOG_INFO("before");
    logged.set_value();
    created.get_future().wait();
    EXPECT_TRUE(logger::should_log(level::info));
    TW_LOG_INFO("after");
  });
  logged.get_future().wait();
  sink = install_capture_logger(level::info);
  created.set_value();
  other.join();
  EXPECT_THAT(sink->lines(), ElementsAre(EndsWith("] after")));
}

// The message is held as a copy, because the string_view given to the callback may not outlive the
// call.
struct recorded
{
  std::string message;
  level lvl;
  logger::log_location location;
};

TEST_F(LoggerTest, CustomCallbackReceivesEveryLevelWithItsLocation)
{
  std::mutex mutex;
  std::vector<recorded> records;
  // No main logger exists, and even trace arrives: the callback does not depend on the main
  // logger's level.
  logger::set_custom_logger([&](std::string_view message, level lvl, logger::log_location location) {
    std::scoped_lock lock(mutex);
    records.push_back({ std::string{ message }, lvl, std::move(location) });
  });
  EXPECT_TRUE(logger::should_log_custom());
  EXPECT_FALSE(logger::is_initialized());

  TW_LOG_AT("some/file.cxx", 17, "ns::type::operation", level::trace, "value={}", 42);
  // Taken one line above the statement, hence the 1; the two lines must stay adjacent or the
  // location check fails.
  const int line = __LINE__ + 1;
  TW_LOG_CRITICAL("{} and {}", "one", std::string{ "two" });
  logger::log_custom("direct.cxx", 3, "direct", level::warn, "direct {}", 1);
  logger::write_custom("raw.cxx", 4, "raw", static_cast<level>(9), "raw {}");

  ASSERT_EQ(4U, records.size());
  EXPECT_EQ("value=42", records[0].message);
  EXPECT_EQ(level::trace, records[0].lvl);
  EXPECT_EQ("some/file.cxx", records[0].location.file);
  EXPECT_EQ("ns::type::operation", records[0].location.function);
  EXPECT_EQ(17, records[0].location.line);
  EXPECT_EQ("one and two", records[1].message);
  EXPECT_EQ(level::critical, records[1].lvl);
  EXPECT_EQ(__FILE__, records[1].location.file);
  EXPECT_EQ(line, records[1].location.line);
  // GoogleTest puts the body of a TEST_F into a method called TestBody, which is what __func__
  // yields there.
  EXPECT_EQ("TestBody", records[1].location.function);
  EXPECT_EQ("direct 1", records[2].message);
  // Written as given: no formatting, level passed through.
  EXPECT_EQ("raw {}", records[3].message);
  EXPECT_EQ(static_cast<level>(9), records[3].lvl);

  logger::clear_custom_logger();
  EXPECT_FALSE(logger::should_log_custom());
  TW_LOG_CRITICAL("not recorded");
  EXPECT_EQ(4U, records.size());
}

TEST_F(LoggerTest, CustomCallbackAndMainLoggerBothReceiveAStatement)
{
  const auto sink = install_capture_logger(level::info);
  std::vector<std::string> custom;
  logger::set_custom_logger([&](std::string_view message, level /* lvl */, logger::log_location /* location */) {
    custom.emplace_back(message);
  });
  // Below the main logger's level, so only the callback gets it; the info statement reaches both.
  TW_LOG_DEBUG("debug {}", 1);
  TW_LOG_INFO("info {}", 2);
  EXPECT_THAT(custom, ElementsAre("debug 1", "info 2"));
  EXPECT_THAT(sink->lines(), ElementsAre(EndsWith("] info 2")));

  // An empty callback counts as none.
  logger::set_custom_logger(logger::custom_log_callback{});
  EXPECT_FALSE(logger::should_log_custom());
}

TEST_F(LoggerTest, CustomCallbackMayLog)
{
  std::vector<std::string> custom;
  logger::set_custom_logger([&](std::string_view message, level lvl, logger::log_location /* location */) {
    custom.emplace_back(message);
    // Logging from inside the callback must not deadlock. The inner statement is at err as well,
    // so it would call back without end if the callback were not cleared first; once cleared, the
    // inner statement has no receiver and only "outer" is recorded.
    if (lvl == level::err) {
      logger::clear_custom_logger();
      TW_LOG_ERROR("inner");
    }
  });
  TW_LOG_ERROR("outer");
  EXPECT_THAT(custom, ElementsAre("outer"));
}
} // namespace
