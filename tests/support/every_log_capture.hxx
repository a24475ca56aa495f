#pragma once

// Every log output of the core at trace for one test: the main logger writing a file of its own
// and the console (standard error, captured), the protocol logger, and the custom callback.
// `finish()` ends the capture and answers everything written, one text per line or file; the
// loggers are shut down afterwards.

#include "core/logger/logger.hxx"
#include "core/utils/uuid.hxx"
#include "tests/support/log_capture.hxx"
#include "tests/support/protocol_log_capture.hxx"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick::test {
class every_log_capture
{
public:
  // `name` tells the folders of several tests apart.
  explicit every_log_capture(const std::string& name)
    : dir_{ std::filesystem::temp_directory_path() /
            ("tw-" + name + "-logs-" + core::uuid::to_string(core::uuid::random())) }
    , protocol_{ name }
  {
    std::filesystem::create_directories(dir_);
    testing::internal::CaptureStderr();
    capturing_stderr_ = true;
    core::logger::configuration config{};
    config.filename = (dir_ / "client").string();
    config.synchronous = true;
    config.console = true;
    config.log_level = core::logger::level::trace;
    config.console_log_level = core::logger::level::trace;
    config.sink = sink_;
    main_error_ = core::logger::create_file_logger(config);
    core::logger::set_log_levels(core::logger::level::trace);
    custom_.emplace();
  }
  every_log_capture(const every_log_capture&) = delete;
  every_log_capture& operator=(const every_log_capture&) = delete;
  every_log_capture(every_log_capture&&) = delete;
  every_log_capture& operator=(every_log_capture&&) = delete;
  ~every_log_capture() { static_cast<void>(finish()); }

  // Whether every logger was made.
  [[nodiscard]] bool started() const { return !main_error_ && protocol_.started(); }

  // Ends the capture: the formatted lines of the main logger's sink and of the protocol logger,
  // the custom callback's messages, the text of every log file and what reached the console.
  std::vector<std::string> finish()
  {
    if (finished_) {
      return {};
    }
    finished_ = true;
    std::vector<std::string> texts = sink_->last_formatted();
    for (const auto& record : custom_->take()) {
      texts.push_back(record.message);
    }
    custom_.reset();
    for (auto& line : protocol_.lines()) {
      texts.push_back(std::move(line));
    }
    core::logger::flush();
    std::error_code ignored{};
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ignored)) {
      std::ifstream file{ entry.path(), std::ios::binary };
      texts.emplace_back(std::istreambuf_iterator<char>{ file }, std::istreambuf_iterator<char>{});
    }
    protocol_.stop();
    core::logger::shutdown();
    if (capturing_stderr_) {
      texts.push_back(testing::internal::GetCapturedStderr());
      capturing_stderr_ = false;
    }
    std::filesystem::remove_all(dir_, ignored);
    return texts;
  }

private:
  std::filesystem::path dir_;
  protocol_log_capture protocol_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_{ std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(
    10000) };
  std::optional<log_capture> custom_{};
  std::optional<std::string> main_error_{};
  bool capturing_stderr_{ false };
  bool finished_{ false };
};
} // namespace tarnwick::test
