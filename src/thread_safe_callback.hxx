#pragma once

#include <napi.h>

#include <functional>
#include <initializer_list>
#include <memory>

namespace norvik {
struct EnvironmentState;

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

// Calls a delivery's callback with undefined as receiver. An exception it throws is left pending,
// not turned into a C++ exception (that could not even be built while a worker is being
// terminated); the delivery hook hands it on as an uncaught exception of the event loop.
void
callJs(Napi::Env env, Napi::Function callback, std::initializer_list<napi_value> args);
} // namespace norvik
