#include "core/topology/collections_manifest_json.hxx"

#include "core/topology/number_text.hxx"

#include <nlohmann/json.hpp>

namespace tarnwick::core::topology {
namespace {
namespace json = utils::json;

std::uint64_t
read_uid(const json::value& v)
{
  return detail::stoull(json::get_string(json::at(v, "uid")), 16);
}

collections_manifest::collection
read_collection(const json::value& v)
{
  json::get_object(v);
  collections_manifest::collection collection;
  collection.uid = read_uid(v);
  collection.name = json::get_string(json::at(v, "name"));
  if (const auto* max_ttl = json::find(v, "maxTTL"); max_ttl != nullptr) {
    collection.max_expiry = json::as_number<std::int32_t>(*max_ttl);
  }
  if (const auto* history = json::find(v, "history"); history != nullptr && !history->is_null()) {
    collection.history = json::get_boolean(*history);
  }
  return collection;
}

collections_manifest::scope
read_scope(const json::value& v)
{
  json::get_object(v);
  collections_manifest::scope scope;
  scope.uid = read_uid(v);
  scope.name = json::get_string(json::at(v, "name"));
  const auto& collections = json::get_array(json::at(v, "collections"));
  scope.collections.reserve(collections.size());
  for (const auto& collection : collections) {
    scope.collections.push_back(read_collection(collection));
  }
  return scope;
}
} // namespace

collections_manifest
collections_manifest_from_json(const utils::json::value& v)
{
  json::get_object(v);
  collections_manifest manifest;
  manifest.id = uuid::random();
  manifest.uid = read_uid(v);
  const auto& scopes = json::get_array(json::at(v, "scopes"));
  manifest.scopes.reserve(scopes.size());
  for (const auto& scope : scopes) {
    manifest.scopes.push_back(read_scope(scope));
  }
  return manifest;
}
} // namespace tarnwick::core::topology
