// Loggers are replaced, released and shut down while other threads keep logging. Run under TSan.
#include "core/logger/logger.hxx"

#include "tests/core/logger/logger_fixture.hxx"
#include "tests/core/logger/temporary_directory.hxx"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace logger = tarnwick::core::logger;
using logger::level;

using LoggerSwapTest = tarnwick::test::logger_test;

constexpr std::size_t logging_threads = 4;

TEST_F(LoggerSwapTest, FourThreadsLogWhileLoggersAreSwapped)
{
  const tarnwick::test::temporary_directory directory;
  // One sink serves the file loggers of all eight rounds, so its lines can be checked together
  // after the threads have stopped.
  auto sink = std::make_shared<tarnwick::test::capture_sink>();
  std::atomic<std::size_t> custom_calls{ 0 };

  std::atomic<bool> stop{ false };
  // Sized once at construction, since atomics cannot be moved by a growing vector.
  std::vector<std::atomic<std::size_t>> progress(logging_threads);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < logging_threads; ++t) {
    // t is copied because the loop goes on changing it. The rest is shared by reference, so the
    // threads must be joined before those locals go out of scope.
    threads.emplace_back([&, t] {
      std::size_t round = 0;
      while (!stop.load()) {
        TW_LOG_INFO("[{}] statement {}", t, round);
        TW_LOG_DEBUG("[{}] statement {}", t, round);
        TW_LOG_PROTOCOL("[{}] traffic {}", t, round);
        (void)logger::is_initialized();
        logger::flush();
        ++round;
        progress[t].store(round);
      }
    });
  }
  // Waits until every logging thread has got through at least one more round.
  auto let_threads_log = [&] {
    std::vector<std::size_t> seen(logging_threads);
    for (std::size_t t = 0; t < logging_threads; ++t) {
      seen[t] = progress[t].load();
    }
    for (std::size_t t = 0; t < logging_threads; ++t) {
      // Two more rounds, because the first to finish may have begun before the swap; the second
      // then ran wholly after it. With a count of 5 read above, the wait ends at 7.
      while (progress[t].load() < seen[t] + 2) {
        std::this_thread::yield();
      }
    }
  };

  for (int round = 0; round < 8; ++round) {
    logger::create_blackhole_logger();
    let_threads_log();

    logger::configuration file_config{};
    file_config.filename = directory.file("main");
    file_config.synchronous = true;
    file_config.console = false;
    // Small, so that files can also roll over while several threads write.
    file_config.cycle_size = 4096;
    file_config.sink = sink;
    ASSERT_EQ(std::nullopt, logger::create_file_logger(file_config));
    let_threads_log();

    logger::configuration protocol_config{};
    protocol_config.filename = directory.file("traffic");
    protocol_config.console = false;
    protocol_config.cycle_size = 4096;
    ASSERT_EQ(std::nullopt, logger::create_protocol_logger(protocol_config));
    let_threads_log();

    // Several logging threads may run this callback at once, hence the atomic counter.
    logger::set_custom_logger([&custom_calls](std::string_view /* message */,
                                              level /* lvl */,
                                              logger::log_location /* location */) { ++custom_calls; });
    logger::set_log_levels(level::debug);
    let_threads_log();

    logger::clear_custom_logger();
    logger::create_blackhole_logger();
    let_threads_log();

    logger::release_loggers();
    let_threads_log();

    // The threads go on logging with no logger at all until the next round creates one.
    logger::shutdown();
    let_threads_log();
  }
  stop = true;
  for (auto& thread : threads) {
    thread.join();
  }

  EXPECT_GT(custom_calls.load(), 0U);
  const auto lines = sink->lines();
  EXPECT_FALSE(lines.empty());
  for (const auto& line : lines) {
    // The thread number is 0 to 3 because logging_threads is 4. A line mixed from two threads
    // would not match.
    EXPECT_THAT(
      line, testing::MatchesRegex(R"(\[.*\] +[0-9]+ms \[(info|debu)\] \[[0-9]+,[0-9]+\] \[[0-3]\] statement [0-9]+)"));
  }
  EXPECT_TRUE(std::filesystem::exists(directory.file("traffic.000000.txt")));
}
} // namespace
