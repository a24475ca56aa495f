#pragma once

#include "core/logger/logger.hxx"
#include "core/utils/uuid.hxx"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick::test {
// The protocol logger for one test: it writes a file of its own in a fresh folder under the
// temporary directory and keeps its last formatted lines in memory. `stop()` (or the destructor)
// releases the loggers and removes the folder; the lines stay readable.
class protocol_log_capture
{
public:
  // `name` tells the folders of several tests apart ("tw-<name>-protocol-<uuid>").
  explicit protocol_log_capture(const std::string& name)
    : dir_{ std::filesystem::temp_directory_path() /
            ("tw-" + name + "-protocol-" + core::uuid::to_string(core::uuid::random())) }
  {
    std::filesystem::create_directories(dir_);
    core::logger::configuration config{};
    config.filename = (dir_ / "protocol.log").string();
    config.synchronous = true;
    config.console = false;
    config.sink = sink_;
    started_ = !core::logger::create_protocol_logger(config).has_value();
  }
  protocol_log_capture(const protocol_log_capture&) = delete;
  protocol_log_capture& operator=(const protocol_log_capture&) = delete;
  protocol_log_capture(protocol_log_capture&&) = delete;
  protocol_log_capture& operator=(protocol_log_capture&&) = delete;
  ~protocol_log_capture() { stop(); }

  // Whether the protocol logger was made.
  [[nodiscard]] bool started() const noexcept { return started_; }

  void stop()
  {
    if (stopped_) {
      return;
    }
    stopped_ = true;
    core::logger::release_loggers();
    std::error_code ignored{};
    std::filesystem::remove_all(dir_, ignored);
  }

  [[nodiscard]] std::vector<std::string> lines() const { return sink_->last_formatted(); }

private:
  std::filesystem::path dir_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_{ std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000) };
  bool started_{ false };
  bool stopped_{ false };
};
} // namespace tarnwick::test
