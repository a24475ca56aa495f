#pragma once

// Collects the core's log statements while it lives, through the logger's custom callback.

#include "core/logger/logger.hxx"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::test {
class log_capture
{
public:
  struct record
  {
    core::logger::level level;
    std::string function;
    std::string message;
  };

  // The callback owns what it writes to: a statement already on its way on another thread when
  // the capture is cleared still finds its storage.
  log_capture()
  {
    core::logger::set_custom_logger(
      [state = state_](std::string_view message, core::logger::level lvl, core::logger::log_location location) {
        {
          const std::scoped_lock lock(state->mutex);
          state->records.push_back({ lvl, location.function, std::string{ message } });
        }
        state->arrived.notify_all();
      });
  }
  ~log_capture() { core::logger::clear_custom_logger(); }
  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;
  log_capture(log_capture&&) = delete;
  log_capture& operator=(log_capture&&) = delete;

  // Everything collected so far, which is then forgotten.
  std::vector<record> take()
  {
    std::vector<record> out;
    const std::scoped_lock lock(state_->mutex);
    out.swap(state_->records);
    return out;
  }

  // The messages of one level, in order.
  [[nodiscard]] std::vector<std::string> at(core::logger::level lvl) const
  {
    std::vector<std::string> out;
    const std::scoped_lock lock(state_->mutex);
    for (const auto& r : state_->records) {
      if (r.level == lvl) {
        out.push_back(r.message);
      }
    }
    return out;
  }

  [[nodiscard]] bool contains(std::string_view text) const
  {
    const std::scoped_lock lock(state_->mutex);
    for (const auto& r : state_->records) {
      if (r.message.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // Waits until `count` messages (of those not yet taken) contain the text; false after `limit`.
  bool wait_for(std::string_view text, std::size_t count, std::chrono::milliseconds limit)
  {
    std::unique_lock lock(state_->mutex);
    return state_->arrived.wait_for(lock, limit, [&]() {
      std::size_t seen = 0;
      for (const auto& r : state_->records) {
        seen += r.message.find(text) != std::string::npos ? 1 : 0;
      }
      return seen >= count;
    });
  }

private:
  struct shared_state
  {
    std::mutex mutex{};
    std::condition_variable arrived{};
    std::vector<record> records{};
  };
  std::shared_ptr<shared_state> state_{ std::make_shared<shared_state>() };
};
} // namespace tarnwick::test
