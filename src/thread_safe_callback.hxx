#pragma once

#include "src/environment_state.hxx"

#include <napi.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>

namespace norvik {

// One completion carried from any thread to one JavaScript callback on the JavaScript thread.
// The callback runs on a later turn of the event loop, never inside the method that started the
// operation, and keeps the event loop alive until it has run.
class ThreadSafeCallback
{
public:
  // Runs on the JavaScript thread with the environment and the callback.
  using Delivery = std::function<void(Napi::Env, Napi::Function)>;

  // Throws a Napi::Error when the value is not a function.
  ThreadSafeCallback(Napi::Env env, Napi::Value callback, const char* resourceName);
  ThreadSafeCallback(ThreadSafeCallback&& other) noexcept;
  ThreadSafeCallback& operator=(ThreadSafeCallback&& other) = delete;
  ThreadSafeCallback(const ThreadSafeCallback&) = delete;
  ThreadSafeCallback& operator=(const ThreadSafeCallback&) = delete;
  // A callback never delivered gives its hold on the event loop back without calling JavaScript.
  ~ThreadSafeCallback();

  // From any thread, at most once.
  void deliver(Delivery delivery);

private:
  napi_threadsafe_function function_{ nullptr };
  // Closed once the environment's teardown has begun: its thread-safe functions may be gone then.
  std::shared_ptr<const EnvironmentState> environment_;
};

// Many completions carried from any thread to the JavaScript thread through one thread-safe
// function made once: the completions of an environment's queries and the batches of their rows.
// Each delivery runs on a later turn of the event loop, in the order given; deliveries queued
// while the JavaScript thread is busy are run by one drain of the queue, one wake-up for them all.
// The event loop is kept alive only while a hold is in force (holds are counted: one for each
// delivery awaited), so a channel nobody waits on never holds the process.
//
// Threads: construction, hold, letGo, close and destruction on the JavaScript thread; deliver from
// any thread, never after close (the owner ends its requests before it closes the channel).
class DeliveryChannel
{
public:
  using Delivery = std::function<void(Napi::Env)>;

  // Throws a Napi::Error when Node-API cannot make the function.
  DeliveryChannel(Napi::Env env, const char* resourceName);
  DeliveryChannel(const DeliveryChannel&) = delete;
  DeliveryChannel& operator=(const DeliveryChannel&) = delete;
  ~DeliveryChannel();

  // Dropped without running once the environment's teardown has begun.
  void deliver(Delivery delivery);
  // One hold for each delivery awaited; the event loop is held while any is in force.
  void hold();
  void letGo();
  // Releases the function; idempotent.
  void close();
  // False once the environment's teardown has begun.
  [[nodiscard]] bool environmentOpen() const noexcept { return environment_ && environment_->open.load(); }

private:
  napi_env env_;
  napi_threadsafe_function function_{ nullptr };
  std::size_t holds_{ 0 };
  std::shared_ptr<const EnvironmentState> environment_;
};

// The environment's one channel for queries, their completions and their rows, made when first
// asked for (JavaScript thread). It lives as long as the environment's record.
const std::shared_ptr<DeliveryChannel>&
queryDeliveryChannel(Napi::Env env);

// Calls a delivery's callback with undefined as receiver. An exception it throws is left pending,
// not turned into a C++ exception (that could not even be built while a worker is being
// terminated); the delivery hook hands it on as an uncaught exception of the event loop.
void
callJs(Napi::Env env, Napi::Function callback, std::initializer_list<napi_value> args);
} // namespace norvik
