/*
 * Lookups, inserts and removals share one ordered map, each call under its mutex; get returns a
 * copy, so an entry already handed out survives a later erase.
 */
#include "core/query_cache.hxx"

namespace tarnwick::core {
std::optional<query_cache::entry>
query_cache::get(const key& statement) const
{
  std::scoped_lock lock(mutex_);
  if (auto it = store_.find(statement); it != store_.end()) {
    return it->second;
  }
  return std::nullopt;
}

void
query_cache::put(const key& statement, const std::string& name, const std::optional<std::string>& encoded_plan)
{
  std::scoped_lock lock(mutex_);
  // A second put for the same key changes nothing, so replacing a name or plan takes an erase
  // first.
  store_.try_emplace(statement, entry{ name, encoded_plan });
}

void
query_cache::erase(const key& statement)
{
  std::scoped_lock lock(mutex_);
  store_.erase(statement);
}
} // namespace tarnwick::core
