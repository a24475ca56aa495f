#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace tarnwick::core::io {
// Keeps the nodes of entries taken out of an ordered map for the next insertions: a session adds
// and removes one entry per request and would otherwise allocate and free a node each time. Used
// under the lock that guards the map.
template<typename Map>
class map_node_cache
{
public:
  using key_type = typename Map::key_type;
  using mapped_type = typename Map::mapped_type;

  // Inserts the entry unless the key is in the map already (then `value` is left alone and the
  // result is false). One search: the position found is the hint of the insertion.
  bool try_emplace(Map& map, const key_type& key, mapped_type&& value)
  {
    const auto position = map.lower_bound(key);
    if (position != map.end() && !map.key_comp()(key, position->first)) {
      return false;
    }
    if (nodes_.empty()) {
      map.emplace_hint(position, key, std::move(value));
      return true;
    }
    auto node = std::move(nodes_.back());
    nodes_.pop_back();
    node.key() = key;
    node.mapped() = std::move(value);
    map.insert(position, std::move(node));
    return true;
  }

  // Erases the entry; its value is destroyed here, its node kept.
  void erase(Map& map, typename Map::iterator it)
  {
    auto node = map.extract(it);
    node.mapped() = mapped_type{};
    if (nodes_.size() < max_kept) {
      nodes_.push_back(std::move(node));
    }
  }

  void erase(Map& map, const key_type& key)
  {
    if (auto it = map.find(key); it != map.end()) {
      erase(map, it);
    }
  }

private:
  // enough for the requests one connection keeps in flight; more are freed
  static constexpr std::size_t max_kept = 1024;

  std::vector<typename Map::node_type> nodes_{};
};
} // namespace tarnwick::core::io
