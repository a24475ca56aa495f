#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

// Node-API's reference handle (napi_ref), declared as Node-API declares it, so that the state, which
// the connection instance shares, needs none of Node's headers (the instance's own tests build
// without them).
struct napi_ref__;

namespace norvik {
class Instance;
class QueryResult;

// What the environment's objects share with it, also while it is torn down: whether it still
// runs JavaScript (read from any thread), the connection instances and query results held by its
// JavaScript objects (JavaScript thread only), which its teardown closes and lets go of, and the
// references left to it (from any thread, under the state's own lock).
struct EnvironmentState
{
  std::atomic<bool> open{ true };
  std::set<Instance*> instances{};
  std::set<QueryResult*> results{};

  // A reference whose holder let go of it where it cannot be deleted: on an I/O thread, or once
  // the teardown has begun. The environment deletes it on its JavaScript thread in its teardown.
  void leaveBehind(napi_ref__* reference)
  {
    const std::lock_guard lock{ leftBehindMutex_ };
    leftBehind_.push_back(reference);
  }

  // For the teardown, on the JavaScript thread: the references left so far.
  [[nodiscard]] std::vector<napi_ref__*> takeLeftBehind()
  {
    const std::lock_guard lock{ leftBehindMutex_ };
    return std::exchange(leftBehind_, {});
  }

private:
  std::mutex leftBehindMutex_{};
  std::vector<napi_ref__*> leftBehind_{};
};
} // namespace norvik
