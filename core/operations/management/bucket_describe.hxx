#pragma once

#include "core/management/bucket_settings.hxx"
#include "core/management/management_request.hxx"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core::operations::management {
// A capability name as the service's names are compared: without underscores, ASCII letters in
// lower case ("durableWrite" and "durable_write" both give "durablewrite").
[[nodiscard]] std::string
normalize_capability_name(std::string_view name);

struct bucket_describe_response
{
  struct bucket_info
  {
    struct kv_ports
    {
      std::uint16_t plain{ 0 };
      std::uint16_t tls{ 0 };
    };
    struct alternate_address
    {
      std::string hostname{};
      kv_ports ports{};
    };
    struct server_node
    {
      std::string server_group{};
      // the node's number in the vbucket map: its place among the entries with a server group
      std::uint64_t index{ 0 };
      std::string hostname{};
      kv_ports ports{};
      bucket_info::alternate_address alternate_address{};
      std::set<std::uint16_t> active_vbuckets{};
      std::set<std::uint16_t> replica_vbuckets{};
    };
    struct server_group
    {
      std::string name{};
      std::vector<server_node> nodes{};
    };

    std::string name{};
    std::string uuid{};
    std::uint64_t number_of_nodes{ 0 };
    std::uint64_t number_of_replicas{ 0 };
    std::vector<std::string> bucket_capabilities{};
    std::map<std::string, server_group> server_groups{};
    core::management::bucket::storage_backend storage_backend{ core::management::bucket::storage_backend::unknown };

    [[nodiscard]] bool has_capability(std::string_view capability) const;
  };

  http_error_context ctx{};
  bucket_info info{};
};

// Describes a bucket: its nodes by server group, their vbuckets, its capabilities.
struct bucket_describe_request : core::management::management_request<bucket_describe_request, bucket_describe_response>
{
  static constexpr std::string_view operation_name{ "manager_buckets_describe_bucket" };
  static constexpr std::string_view method{ "GET" };

  std::string name{};

  [[nodiscard]] core::management::request_parts parts() const
  {
    return { std::move(segment_path{ "/pools/default/b/" }.name(name)) };
  }
  [[nodiscard]] bucket_describe_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management
