#pragma once

#include "core/logger/logger.hxx"

#include "tests/core/logger/capture_sink.hxx"

#include <gtest/gtest.h>

#include <memory>

namespace tarnwick::test {
// Every logger test starts and ends with no main, protocol or custom logger and an empty registry.
class logger_test : public testing::Test
{
protected:
  void SetUp() override { reset(); }

  void TearDown() override { reset(); }

  static void reset()
  {
    core::logger::clear_custom_logger();
    core::logger::shutdown();
  }

  // Installs a synchronous main logger at `lvl` that writes only into the returned sink.
  static std::shared_ptr<capture_sink> install_capture_logger(core::logger::level lvl)
  {
    auto sink = std::make_shared<capture_sink>();
    core::logger::configuration config{};
    config.synchronous = true;
    config.console = false;
    config.log_level = lvl;
    config.sink = sink;
    const auto error = core::logger::create_file_logger(config);
    EXPECT_FALSE(error.has_value()) << error.value_or("");
    return sink;
  }
};
} // namespace tarnwick::test
