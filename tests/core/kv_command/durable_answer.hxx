#pragma once

// The answer of a mutation with client-side durability, on its way: kept once, with when it came,
// and checked to come only once (a second would come from a later poll reply or timer).

#include "core/impl/observe_poll.hxx"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>

namespace tarnwick::test::kv_command {
template<typename Response>
struct durable_answer
{
  std::shared_ptr<std::promise<Response>> promise{ std::make_shared<std::promise<Response>>() };
  std::future<Response> future{ promise->get_future() };
  std::shared_ptr<std::atomic_int> answers{ std::make_shared<std::atomic_int>(0) };
  std::chrono::steady_clock::time_point started{ std::chrono::steady_clock::now() };
  // written before the promise is set, read after its future is ready
  std::shared_ptr<std::chrono::steady_clock::time_point> answered{
    std::make_shared<std::chrono::steady_clock::time_point>()
  };

  // The caller's handler: keeps the first answer, counts every one.
  [[nodiscard]] auto handler() const
  {
    return [promise = promise, answers = answers, answered = answered](Response&& response) {
      if (answers->fetch_add(1) == 0) {
        *answered = std::chrono::steady_clock::now();
        promise->set_value(std::move(response));
      }
    };
  }

  // The answer, checked to come once, with the time it took.
  std::pair<Response, std::chrono::milliseconds> get()
  {
    using namespace std::chrono_literals;
    if (future.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "no answer in 20 s";
      return {};
    }
    auto response = future.get();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(*answered - started);
    // a second answer would come from a later reply or timer: give the next cycle its time
    std::this_thread::sleep_for(core::impl::observe_poll_interval + 200ms);
    EXPECT_EQ(answers->load(), 1);
    return { std::move(response), took };
  }
};
} // namespace tarnwick::test::kv_command
