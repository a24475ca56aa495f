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

// vbucket ids are 16-bit: a map row past the last one names no vbucket
constexpr std::size_t vbucket_id_limit{ 0x10000 };

// A node's key-value ports and, when it has one, its external alternate address.
info_type::server_node
read_node(const json_record& node_record, const std::string& group_name, std::size_t index)
{
  info_type::server_node node{ group_name, index, node_record.text_if_text("hostname").value_or("") };
  if (const auto* services = node_record.find_if("services", json_kind::object); services != nullptr) {
    node.ports = read_ports(*services);
  }
  const auto* alternate = node_record.find_if("alternateAddresses", json_kind::object);
  const auto* external =
    alternate != nullptr ? json_record{ *alternate }.find_if("external", json_kind::object) : nullptr;
  if (external != nullptr) {
    const json_record external_record{ *external, "external" };
    if (auto host = external_record.text_if_text("hostname"); host) {
      node.alternate_address.hostname = *host;
      if (const auto* ports = external_record.find("ports"); ports != nullptr) {
        node.alternate_address.ports = read_ports(*ports);
      }
    }
  }
  return node;
}

void
read_description(info_type& info, const utils::json::value& reply)
{
  const json_record record{ reply, "bucket" };
  info.name = record.text("name");
  info.uuid = record.text("uuid");
  const auto* nodes = record.find_if("nodesExt", json_kind::array);
  info.number_of_nodes = nodes != nullptr ? nodes->size() : 0;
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
      group.nodes.push_back(read_node(node_record, *group_name, numbered.size()));
      numbered.emplace_back(&group, group.nodes.size() - 1);
    }
  }
  if (const auto* map = record.find_if("vBucketServerMap", json_kind::object); map != nullptr) {
    const json_record server_map{ *map, "vBucketServerMap" };
    if (const auto* replicas = server_map.find_if("numReplicas", json_kind::number); replicas != nullptr) {
      info.number_of_replicas =
        core::management::expect_kind(*replicas, json_kind::unsigned_integer, "numReplicas").get<std::uint64_t>();
    }
    if (const auto* rows = server_map.find_if("vBucketMap", json_kind::array); rows != nullptr) {
      std::size_t vbucket = 0;
      for (const auto& row : *rows) {
        std::size_t position = 0;
        for (const auto& entry : core::management::expect_kind(row, json_kind::array, "vBucketMap")) {
          const auto number = number_as<std::int32_t>(entry, "vBucketMap");
          if (vbucket < vbucket_id_limit && number >= 0 && static_cast<std::size_t>(number) < numbered.size()) {
            auto& [group, place] = numbered[static_cast<std::size_t>(number)];
            auto& node = group->nodes[place];
            (position == 0 ? node.active_vbuckets : node.replica_vbuckets).insert(static_cast<std::uint16_t>(vbucket));
          }
          ++position;
        }
        ++vbucket;
      }
    }
  }
  if (auto backend = record.text_if_text("storageBackend"); backend) {
    info.storage_backend = core::management::bucket::storage_backend_of(*backend);
  }
  if (const auto* capabilities = record.find_if("bucketCapabilities", json_kind::array); capabilities != nullptr) {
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
