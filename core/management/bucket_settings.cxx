#include "core/management/bucket_settings.hxx"

#include "core/management/json_record.hxx"

#include <nlohmann/json.hpp>

#include <cstring>

namespace tarnwick::core::management::bucket {
namespace {
template<typename Enum, std::size_t N>
Enum
enum_of(const std::string& text, const std::pair<const char*, Enum> (&table)[N], Enum fallback) noexcept
{
  for (const auto& [name, value] : table) {
    if (text == name) {
      return value;
    }
  }
  return fallback;
}

const std::pair<const char*, bucket_type> bucket_types[] = {
  { "tarnwick", bucket_type::tarnwick },
  { "vellmor", bucket_type::tarnwick },
  { "memcached", bucket_type::memcached },
  { "ephemeral", bucket_type::ephemeral },
};
const std::pair<const char*, compression_mode> compression_modes[] = {
  { "off", compression_mode::off },
  { "active", compression_mode::active },
  { "passive", compression_mode::passive },
};
const std::pair<const char*, eviction_policy> eviction_policies[] = {
  { "fullEviction", eviction_policy::full },
  { "valueOnly", eviction_policy::value_only },
  { "noEviction", eviction_policy::no_eviction },
  { "nruEviction", eviction_policy::not_recently_used },
};
const std::pair<const char*, conflict_resolution_type> conflict_resolution_types[] = {
  { "lww", conflict_resolution_type::timestamp },
  { "seqno", conflict_resolution_type::sequence_number },
  { "custom", conflict_resolution_type::custom },
};
const std::pair<const char*, storage_backend> storage_backends[] = {
  { "tarnstore", storage_backend::tarnstore },
  { "basalt", storage_backend::basalt },
};
const std::pair<const char*, protocol::durability_level> durability_levels[] = {
  { "none", protocol::durability_level::none },
  { "majority", protocol::durability_level::majority },
  { "majorityAndPersistActive", protocol::durability_level::majority_and_persist_active },
  { "persistToMajority", protocol::durability_level::persist_to_majority },
};

template<typename Enum, std::size_t N>
const char*
text_of_enum(Enum value, const std::pair<const char*, Enum> (&table)[N]) noexcept
{
  for (const auto& [name, entry] : table) {
    if (entry == value) {
      return name;
    }
  }
  return "";
}

// An optional member that is mapped when it is a text; anything else leaves the fallback.
template<typename Enum, std::size_t N>
Enum
lenient_enum(const json_record& record, const char* key, const std::pair<const char*, Enum> (&table)[N])
{
  auto text = record.text_if_text(key);
  return text ? enum_of(*text, table, Enum::unknown) : Enum::unknown;
}

bucket_settings::node
read_node(const utils::json::value& value)
{
  const json_record record{ value, "nodes" };
  bucket_settings::node node{};
  node.status = record.text("status");
  node.hostname = record.text("hostname");
  node.version = record.text("version");
  record.each("services", true, [&](const auto& service) { node.services.push_back(text_of(service, "services")); });
  for (const auto& [name, port] : record.required("ports", json_kind::object).items()) {
    node.ports.emplace(name, number_as<std::uint16_t>(port, "ports"));
  }
  return node;
}
} // namespace

const char*
bucket_type_text(bucket_type value) noexcept
{
  // "vellmor" is only read
  return value == bucket_type::tarnwick ? "tarnwick" : text_of_enum(value, bucket_types);
}

const char*
compression_mode_text(compression_mode value) noexcept
{
  return text_of_enum(value, compression_modes);
}

const char*
eviction_policy_text(eviction_policy value) noexcept
{
  return text_of_enum(value, eviction_policies);
}

const char*
conflict_resolution_type_text(conflict_resolution_type value) noexcept
{
  return text_of_enum(value, conflict_resolution_types);
}

const char*
storage_backend_text(storage_backend value) noexcept
{
  return text_of_enum(value, storage_backends);
}

const char*
durability_level_text(protocol::durability_level value) noexcept
{
  return text_of_enum(value, durability_levels);
}

storage_backend
storage_backend_of(const std::string& text) noexcept
{
  return enum_of(text, storage_backends, storage_backend::unknown);
}

void
from_json(const utils::json::value& value, bucket_settings& settings)
{
  const json_record record{ value, "bucket" };
  bucket_settings read{};
  read.name = record.text("name");
  read.uuid = record.text("uuid");
  const json_record quota{ record.required("quota"), "quota" };
  read.ram_quota_mb = quota.required("rawRAM", json_kind::unsigned_integer).get<std::uint64_t>() >> 20U;
  if (const auto& replicas = record.required("replicaNumber"); !replicas.is_null()) {
    read.num_replicas = number_as<std::uint32_t>(replicas, "replicaNumber");
  }
  read.max_expiry = record.optional_number<std::uint32_t>("maxTTL");
  read.history_retention_collection_default = record.optional_boolean("historyRetentionCollectionDefault");
  read.history_retention_bytes = record.optional_number<std::uint32_t>("historyRetentionBytes");
  read.history_retention_seconds = record.optional_number<std::uint32_t>("historyRetentionSeconds");
  read.num_vbuckets = record.optional_number<std::uint16_t>("numVBuckets");
  read.bucket_type = enum_of(record.text("bucketType"), bucket_types, bucket_type::unknown);
  read.compression_mode = lenient_enum(record, "compressionMode", compression_modes);
  read.eviction_policy = enum_of(record.text("evictionPolicy"), eviction_policies, eviction_policy::unknown);
  read.storage_backend = lenient_enum(record, "storageBackend", storage_backends);
  if (const auto* level = record.find("durabilityMinLevel"); level != nullptr) {
    const auto& text = expect_kind(*level, json_kind::text, "durabilityMinLevel").get_ref<const std::string&>();
    for (const auto& [name, entry] : durability_levels) {
      if (text == name) {
        read.minimum_durability_level = entry;
      }
    }
  }
  read.conflict_resolution_type =
    enum_of(record.text("conflictResolutionType"), conflict_resolution_types, conflict_resolution_type::unknown);
  read.flush_enabled = json_record{ record.required("controllers"), "controllers" }.find("flush") != nullptr;
  if (const auto* index = record.find("replicaIndex"); index != nullptr) {
    read.replica_indexes = expect_kind(*index, json_kind::boolean, "replicaIndex").get<bool>();
  }
  record.each("bucketCapabilities", false, [&](const auto& capability) {
    read.capabilities.push_back(text_of(capability, "bucketCapabilities"));
  });
  record.each("nodes", true, [&](const auto& node) { read.nodes.push_back(read_node(node)); });
  settings = std::move(read);
}
} // namespace tarnwick::core::management::bucket
