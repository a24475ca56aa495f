#include "core/operations/management/bucket_describe.hxx"

#include "core/management/json_record.hxx"
#include "core/management/reply_decoder.hxx"

#include <algorithm>

namespace tarnwick::core::operations::management {
using core::management::json_kind;
using core::management::json_record;
using core::management::number_as;
using info_type = bucket_describe_response::bucket_info;

std::string
normalize_capability_name(std::string_view name)
{
  std::string normal{};
  normal.reserve(name.size());
  for (const char c : name) {
    if (c != '_') {
      normal.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
  }
  return normal;
}

bool
info_type::has_capability(std::string_view capability) const
{
  const auto wanted = normalize_capability_name(capability);
  return std::find(bucket_capabilities.begin(), bucket_capabilities.end(), wanted) != bucket_capabilities.end();
}

namespace {
info_type::kv_ports
read_ports(const utils::json::value& ports)
{
  const json_record record{ ports, "ports" };
  info_type::kv_ports result{};
  if (const auto* plain = record.find("kv"); plain != nullptr) {
    result.plain = number_as<std::uint16_t>(*plain, "kv");
  }
  if (const auto* tls = record.find("kvSSL"); tls != nullptr) {
    result.tls = number_as<std::uint16_t>(*tls, "kvSSL");
  }
  return result;
}

void
read_description(info_type& info, const utils::json::value& reply)
{
  const json_record record{ reply, "bucket" };
  info.name = record.text("name");
  info.uuid = record.text("uuid");
  const auto* nodes = record.find("nodesExt");
  nodes = nodes != nullptr && nodes->is_array() ? nodes : nullptr;
  info.number_of_nodes = nodes != nullptr ? nodes->size() : 0;
  std::vector<std::vector<std::int32_t>> vbuckets{};
  if (const auto* map = record.find("vBucketServerMap"); map != nullptr && map->is_object()) {
    const json_record server_map{ *map, "vBucketServerMap" };
    if (const auto* replicas = server_map.find("numReplicas"); replicas != nullptr && replicas->is_number()) {
      info.number_of_replicas =
        core::management::expect_kind(*replicas, json_kind::unsigned_integer, "numReplicas").get<std::uint64_t>();
    }
    if (const auto* rows = server_map.find("vBucketMap"); rows != nullptr && rows->is_array()) {
      vbuckets.reserve(rows->size());
      for (const auto& row : *rows) {
        auto& entries = vbuckets.emplace_back();
        for (const auto& entry : core::management::expect_kind(row, json_kind::array, "vBucketMap")) {
          entries.push_back(number_as<std::int32_t>(entry, "vBucketMap"));
        }
      }
    }
  }
  // where the node of each vbucket-map number went: its group and its place there
  std::vector<std::pair<info_type::server_group*, std::size_t>> numbered{};
  if (nodes != nullptr) {
    for (const auto& entry : *nodes) {
      const json_record node_record{ entry, "nodesExt" };
      auto group_name = node_record.text_if_text("serverGroup");
      if (!group_name) {
        continue;
      }
      auto& group = info.server_groups[*group_name];
      group.name = *group_name;
      info_type::server_node node{ *group_name, numbered.size(), node_record.text_if_text("hostname").value_or("") };
      if (const auto* services = node_record.find("services"); services != nullptr && services->is_object()) {
        node.ports = read_ports(*services);
      }
      if (const auto* alternate = node_record.find("alternateAddresses");
          alternate != nullptr && alternate->is_object()) {
        const auto* external = json_record{ *alternate }.find("external");
        if (external != nullptr && external->is_object()) {
          const json_record external_record{ *external, "external" };
          if (auto host = external_record.text_if_text("hostname"); host) {
            node.alternate_address.hostname = *host;
            if (const auto* ports = external_record.find("ports"); ports != nullptr) {
              node.alternate_address.ports = read_ports(*ports);
            }
          }
        }
      }
      group.nodes.push_back(std::move(node));
      numbered.emplace_back(&group, group.nodes.size() - 1);
    }
  }
  for (std::size_t vbucket = 0; vbucket < vbuckets.size(); ++vbucket) {
    for (std::size_t position = 0; position < vbuckets[vbucket].size(); ++position) {
      const auto number = vbuckets[vbucket][position];
      if (number < 0 || static_cast<std::size_t>(number) >= numbered.size()) {
        continue;
      }
      auto& [group, place] = numbered[static_cast<std::size_t>(number)];
      auto& node = group->nodes[place];
      (position == 0 ? node.active_vbuckets : node.replica_vbuckets).insert(static_cast<std::uint16_t>(vbucket));
    }
  }
  if (auto backend = record.text_if_text("storageBackend"); backend) {
    info.storage_backend = core::management::bucket::storage_backend_of(*backend);
  }
  if (const auto* capabilities = record.find("bucketCapabilities");
      capabilities != nullptr && capabilities->is_array()) {
    for (const auto& capability : *capabilities) {
      if (capability.is_string()) {
        info.bucket_capabilities.push_back(normalize_capability_name(capability.get<std::string>()));
      }
    }
  }
}
} // namespace

bucket_describe_response
bucket_describe_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return core::management::decode_reply<bucket_describe_response>(
    std::move(ctx), encoded, { { 200, {}, {}, true } }, [](bucket_describe_response& response, const auto& reply) {
      read_description(response.info, reply);
    });
}
} // namespace tarnwick::core::operations::management
