#pragma once

// The settings of one bucket: written as a form by bucket create and update, read from the
// management service's JSON of a bucket by get and get all.

#include "core/protocol/durability_level.hxx"
#include "core/utils/json.hxx"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core::management::bucket {
enum class bucket_type
{
  unknown = 0,
  tarnwick = 1,
  memcached = 2,
  ephemeral = 3,
};

enum class compression_mode
{
  unknown = 0,
  off = 1,
  active = 2,
  passive = 3,
};

enum class eviction_policy
{
  unknown = 0,
  full = 1,
  value_only = 2,
  no_eviction = 3,
  not_recently_used = 4,
};

enum class conflict_resolution_type
{
  unknown = 0,
  timestamp = 1,
  sequence_number = 2,
  custom = 3,
};

enum class storage_backend
{
  unknown = 0,
  tarnstore = 1,
  basalt = 2,
};

struct bucket_settings
{
  struct node
  {
    std::string hostname{};
    std::string status{};
    std::string version{};
    std::vector<std::string> services{};
    std::map<std::string, std::uint16_t> ports{};
  };

  std::string name{};
  std::string uuid{};
  std::uint64_t ram_quota_mb{ 0 };
  bucket::bucket_type bucket_type{ bucket::bucket_type::unknown };
  std::optional<std::uint32_t> max_expiry{};
  bucket::compression_mode compression_mode{ bucket::compression_mode::unknown };
  std::optional<protocol::durability_level> minimum_durability_level{};
  std::optional<std::uint32_t> num_replicas{};
  std::optional<bool> replica_indexes{};
  std::optional<bool> flush_enabled{};
  bucket::eviction_policy eviction_policy{ bucket::eviction_policy::unknown };
  bucket::conflict_resolution_type conflict_resolution_type{ bucket::conflict_resolution_type::unknown };
  std::optional<bool> history_retention_collection_default{};
  std::optional<std::uint32_t> history_retention_bytes{};
  std::optional<std::uint32_t> history_retention_seconds{};
  std::optional<std::uint16_t> num_vbuckets{};
  bucket::storage_backend storage_backend{ bucket::storage_backend::unknown };
  std::vector<std::string> capabilities{};
  std::vector<node> nodes{};
};

// The texts of the settings in the management service's JSON and forms; empty for unknown.
[[nodiscard]] const char*
bucket_type_text(bucket_type value) noexcept;
[[nodiscard]] const char*
compression_mode_text(compression_mode value) noexcept;
[[nodiscard]] const char*
eviction_policy_text(eviction_policy value) noexcept;
[[nodiscard]] const char*
conflict_resolution_type_text(conflict_resolution_type value) noexcept;
[[nodiscard]] const char*
storage_backend_text(storage_backend value) noexcept;
[[nodiscard]] const char*
durability_level_text(protocol::durability_level value) noexcept;

// "tarnstore" and "basalt" exactly; unknown for any other text.
[[nodiscard]] storage_backend
storage_backend_of(const std::string& text) noexcept;

// Reads one bucket's JSON object, strictly: a missing required member or a member of another
// JSON type throws management::reply_shape_error; unknown enumeration texts are no failure.
// Also what `value.get<bucket_settings>()` calls.
void
from_json(const utils::json::value& value, bucket_settings& settings);
} // namespace tarnwick::core::management::bucket
