#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace tarnwick::core {
// The prepared-statement cache of the query service: (query context, statement text) to the
// prepared name and, when the service gave one, the encoded plan. The query context is part of
// the key because the same text names different collections in two scopes. One per cluster
// connection; never aged out.
class query_cache
{
public:
  struct key
  {
    // absent for a statement sent without a query context
    std::optional<std::string> query_context{};
    std::string statement{};

    bool operator<(const key& other) const
    {
      return std::tie(query_context, statement) < std::tie(other.query_context, other.statement);
    }
  };

  struct entry
  {
    std::string name{};
    std::optional<std::string> encoded_plan{};
  };

  [[nodiscard]] std::optional<entry> get(const key& statement) const;
  // Adds the entry only when the statement has none yet.
  void put(const key& statement, const std::string& name, const std::optional<std::string>& encoded_plan);
  void erase(const key& statement);

private:
  mutable std::mutex mutex_{};
  std::map<key, entry> store_{};
};
} // namespace tarnwick::core
