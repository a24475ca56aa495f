#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <thread>

namespace tarnwick::bench {
// An I/O context run by a thread of its own until stop() or destruction.
struct io_thread
{
  io_thread() = default;
  ~io_thread() { stop(); }
  io_thread(const io_thread&) = delete;
  io_thread& operator=(const io_thread&) = delete;

  // Lets the context run out of work and joins its thread; once.
  void stop()
  {
    guard.reset();
    if (thread.joinable()) {
      thread.join();
    }
  }

  // run by `thread` alone, as the module runs its context
  asio::io_context ctx{ 1 };
  asio::executor_work_guard<asio::io_context::executor_type> guard{ asio::make_work_guard(ctx) };
  std::thread thread{ [this]() { ctx.run(); } };
};
} // namespace tarnwick::bench
