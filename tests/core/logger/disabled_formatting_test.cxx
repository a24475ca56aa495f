// A statement that goes nowhere must not format its message (nor evaluate its arguments).
#include "core/logger/logger.hxx"

#include "tests/core/logger/logger_fixture.hxx"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <atomic>
#include <string>
#include <vector>

namespace {
std::atomic<int> format_calls{ 0 };

// Counts how often the formatter renders it.
struct counted
{};
} // namespace

// Sits outside the unnamed namespace because a specialisation of fmt::formatter must be declared
// in a namespace that encloses fmt.
template<>
struct fmt::formatter<counted>
{
  // Consumes nothing, so only a plain {} is accepted for a counted; fmt rejects a format spec that
  // is left unread.
  constexpr auto parse(fmt::format_parse_context& ctx) -> decltype(ctx.begin()) { return ctx.begin(); }

  template<typename FormatContext>
  auto format(const counted& /* value */, FormatContext& ctx) const -> decltype(ctx.out())
  {
    ++format_calls;
    return fmt::format_to(ctx.out(), "counted");
  }
};

namespace {
namespace logger = tarnwick::core::logger;
using logger::level;
using testing::ElementsAre;
using testing::EndsWith;

using DisabledFormattingTest = tarnwick::test::logger_test;

int evaluations = 0;

counted
evaluate()
{
  ++evaluations;
  return {};
}

TEST_F(DisabledFormattingTest, FormatsOnlyWhenTheStatementGoesSomewhere)
{
  struct formatting_case
  {
    std::string name;
    bool main_logger;
    level main_level;
    bool callback;
    level statement;
    // Checked against the evaluations as well, since an argument is evaluated exactly when its
    // message is formatted.
    int expected_formats;
    std::size_t expected_lines;
    std::size_t expected_callbacks;
  };
  // In the row with main level err, a callback and a debug statement, the callback alone wants the
  // message: one formatting, no line, one callback. When both want it, as with trace and warn, the
  // formatting count stays 1 because they share the text.
  const std::vector<formatting_case> cases{
    { "no output at all", false, level::off, false, level::critical, 0, 0, 0 },
    { "below the main level", true, level::info, false, level::debug, 0, 0, 0 },
    { "main logger off", true, level::off, false, level::critical, 0, 0, 0 },
    { "at the main level", true, level::info, false, level::info, 1, 1, 0 },
    { "callback only", false, level::off, true, level::trace, 1, 0, 1 },
    { "callback, below the main level", true, level::err, true, level::debug, 1, 0, 1 },
    { "callback and main logger share one formatting", true, level::trace, true, level::warn, 1, 1, 1 },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // Stays null in rows without a main logger, which skips the line check below.
    std::shared_ptr<tarnwick::test::capture_sink> sink;
    if (c.main_logger) {
      sink = install_capture_logger(c.main_level);
    }
    std::size_t callbacks = 0;
    if (c.callback) {
      logger::set_custom_logger([&](std::string_view message, level /* lvl */, logger::log_location /* location */) {
        EXPECT_EQ("value counted", message);
        ++callbacks;
      });
    }
    format_calls = 0;
    evaluations = 0;
    TW_LOG(c.statement, "value {}", evaluate());
    EXPECT_EQ(c.expected_formats, format_calls.load());
    EXPECT_EQ(c.expected_formats, evaluations);
    EXPECT_EQ(c.expected_callbacks, callbacks);
    if (sink) {
      EXPECT_EQ(c.expected_lines, sink->lines().size());
    }
  }
}

TEST_F(DisabledFormattingTest, TemplatesCheckBeforeFormatting)
{
  format_calls = 0;
  // Called without the macro, so counted{} is evaluated in any case and only the formatter count
  // can show that the level check came first.
  logger::log(__FILE__, __LINE__, __func__, level::critical, "{}", counted{});
  logger::log_custom(__FILE__, __LINE__, __func__, level::critical, "{}", counted{});
  EXPECT_EQ(0, format_calls.load());

  const auto sink = install_capture_logger(level::info);
  logger::log(__FILE__, __LINE__, __func__, level::debug, "{}", counted{});
  EXPECT_EQ(0, format_calls.load());
  // Info passes the info level, so this is the only one of the four direct calls that renders, and
  // the count goes from 0 to 1.
  logger::log(__FILE__, __LINE__, __func__, level::info, "{} {}", counted{}, 7);
  EXPECT_EQ(1, format_calls.load());
  EXPECT_THAT(sink->lines(), ElementsAre(EndsWith("] counted 7")));
}

TEST_F(DisabledFormattingTest, ProtocolStatementsWithoutAProtocolLogger)
{
  // Even a main logger at trace gives protocol statements nowhere to go; they need their own
  // logger.
  install_capture_logger(level::trace);
  format_calls = 0;
  evaluations = 0;
  TW_LOG_PROTOCOL("[{}] raw bytes", evaluate());
  EXPECT_EQ(0, format_calls.load());
  EXPECT_EQ(0, evaluations);
}
} // namespace
