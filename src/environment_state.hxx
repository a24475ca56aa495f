#pragma once

#include <atomic>
#include <set>

namespace norvik {
class Instance;
class QueryResult;

// What the environment's objects share with it, also while it is torn down: whether it still
// runs JavaScript (read from any thread), and the connection instances and query results held by
// its JavaScript objects (JavaScript thread only), which its teardown closes and lets go of.
struct EnvironmentState
{
  std::atomic<bool> open{ true };
  std::set<Instance*> instances{};
  std::set<QueryResult*> results{};
};
} // namespace norvik
