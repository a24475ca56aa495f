#pragma once

// Collects the error-level lines logged while it lives, through the logger's custom callback.

#include "core/logger/logger.hxx"

#include <mutex>
#include <string>
#include <vector>

namespace tarnwick::test {
class error_log_capture
{
public:
  error_log_capture()
  {
    core::logger::set_custom_logger([this](std::string_view message, core::logger::level lvl, auto /* location */) {
      if (lvl == core::logger::level::err) {
        const std::scoped_lock lock(mutex_);
        lines_.emplace_back(message);
      }
    });
  }
  error_log_capture(const error_log_capture&) = delete;
  error_log_capture& operator=(const error_log_capture&) = delete;
  ~error_log_capture() { core::logger::clear_custom_logger(); }

  std::vector<std::string> lines() const
  {
    const std::scoped_lock lock(mutex_);
    return lines_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};
} // namespace tarnwick::test
