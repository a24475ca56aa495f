#pragma once

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <string>
#include <vector>

namespace tarnwick::test {
// A library sink that keeps every formatted line (without its line end) in memory.
class capture_sink : public spdlog::sinks::base_sink<std::mutex>
{
public:
  [[nodiscard]] std::vector<std::string> lines()
  {
    std::scoped_lock lock(mutex_);
    return lines_;
  }

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override
  {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::string line{ formatted.data(), formatted.size() };
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      line.pop_back();
    }
    lines_.push_back(std::move(line));
  }

  void flush_() override {}

private:
  std::vector<std::string> lines_{};
};
} // namespace tarnwick::test
