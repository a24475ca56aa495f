#pragma once

// An I/O context run by its own threads for the lifetime of a test.

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace tarnwick::test {
class io_thread
{
public:
  // What the destructor does with work still outstanding: `drain` waits for all of it; `discard`
  // runs what is queued by then (a stop posted by the code under test, and what that posts in
  // turn) and drops the rest, such as timers armed far in the future.
  enum class on_exit
  {
    drain,
    discard
  };

  explicit io_thread(std::size_t threads = 1, on_exit exit = on_exit::drain)
    : exit_{ exit }
  {
    for (std::size_t i = 0; i < threads; ++i) {
      auto finished = std::make_shared<std::promise<void>>();
      finished_.push_back(finished->get_future());
      threads_.emplace_back([this, finished]() {
        ctx_.run();
        finished->set_value();
      });
    }
  }

  // Work that never ends (a session left running by a failed assertion) fails the test instead of
  // hanging it.
  ~io_thread()
  {
    if (exit_ == on_exit::discard) {
      // still under the work guard, so the threads are there to run it
      for (int round = 0; round < 3; ++round) {
        run_queued();
      }
      ctx_.stop();
    }
    guard_.reset();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (auto& finished : finished_) {
      if (finished.wait_until(limit) != std::future_status::ready) {
        ADD_FAILURE() << "the I/O context still had work 10 s after the test: something was left running";
        ctx_.stop();
        break;
      }
    }
    for (auto& thread : threads_) {
      thread.join();
    }
  }

  io_thread(const io_thread&) = delete;
  io_thread& operator=(const io_thread&) = delete;
  io_thread(io_thread&&) = delete;
  io_thread& operator=(io_thread&&) = delete;

  asio::io_context& ctx() { return ctx_; }

private:
  // Returns once everything queued before it has run (or after a second).
  void run_queued()
  {
    auto reached = std::make_shared<std::promise<void>>();
    auto future = reached->get_future();
    asio::post(ctx_, [reached]() { reached->set_value(); });
    future.wait_for(std::chrono::seconds(1));
  }

  on_exit exit_;
  asio::io_context ctx_{};
  asio::executor_work_guard<asio::io_context::executor_type> guard_{ ctx_.get_executor() };
  std::vector<std::future<void>> finished_{};
  std::vector<std::thread> threads_{};
};
} // namespace tarnwick::test
