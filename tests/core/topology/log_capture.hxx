/*
 * Gathers log statements for a test: the constructor installs a callback that appends to a list
 * under a mutex, take() empties that list, and the destructor uninstalls the callback.
 */
#pragma once

#include "core/logger/logger.hxx"

#include <mutex>
#include <string>
#include <vector>

namespace tarnwick::test
{
// Collects the log statements made while it lives, through the custom log callback.
class log_capture
{
public:
  struct record {
    core::logger::level level;
    std::string function;
    std::string message;
  };

  log_capture()
  {
    // The callback holds `this`, so the object must keep its address; copying is deleted for that
    // reason.
    core::logger::set_custom_logger([this](std::string_view message, core::logger::level lvl, auto location) {
      std::scoped_lock lock(mutex_);
      records_.push_back({ lvl, location.function, std::string{ message } });
    });
  }

  ~log_capture()
  {
    core::logger::clear_custom_logger();
  }

  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;

  std::vector<record> take()
  {
    std::vector<record> out;
    std::scoped_lock lock(mutex_);
    out.swap(records_);
    return out;
  }

private:
  std::mutex mutex_;
  std::vector<record> records_;
};
} // namespace tarnwick::test
