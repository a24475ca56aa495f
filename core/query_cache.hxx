#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tarnwick::core {
// The prepared-statement cache of the query service: statement text to the prepared name and,
// when the service gave one, the encoded plan. One per cluster connection; never aged out.
class query_cache
{
public:
  struct entry
  {
    std::string name{};
    std::optional<std::string> encoded_plan{};
  };

  [[nodiscard]] std::optional<entry> get(const std::string& statement) const;
  // Adds the entry only when the statement has none yet.
  void put(const std::string& statement, const std::string& name, const std::optional<std::string>& encoded_plan);
  void erase(const std::string& statement);

private:
  mutable std::mutex mutex_{};
  std::map<std::string, entry> store_{};
};
} // namespace tarnwick::core
