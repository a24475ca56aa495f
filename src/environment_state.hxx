#pragma once

#include <atomic>
#include <set>

namespace norvik {
class Instance;

// What the environment's objects share with it, also while it is torn down: whether it still
// runs JavaScript (read from any thread) and the connection instances held by its JavaScript
// objects (JavaScript thread only).
struct EnvironmentState
{
  std::atomic<bool> open{ true };
  std::set<Instance*> instances{};
};
} // namespace norvik
