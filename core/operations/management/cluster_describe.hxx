#pragma once

#include "core/management/management_request.hxx"
#include "core/topology/service_type.hxx"

#include <set>
#include <string>
#include <vector>

namespace tarnwick::core::operations::management {
struct cluster_describe_response
{
  struct cluster_info
  {
    struct node
    {
      std::string node_uuid{};
      std::string otp_node{};
      std::string status{};
      std::string hostname{};
      std::string os{};
      std::string version{};
      // as the node lists them
      std::vector<std::string> services{};
    };
    struct bucket
    {
      std::string uuid{};
      std::string name{};
    };

    std::vector<node> nodes{};
    std::vector<bucket> buckets{};
    // what at least one node offers, as far as the core knows the service
    std::set<service_type> services{};
  };

  http_error_context ctx{};
  cluster_info info{};
};

// Describes the cluster: its nodes, their services and its buckets.
struct cluster_describe_request
  : core::management::management_request<cluster_describe_request, cluster_describe_response>
{
  static constexpr std::string_view operation_name{ "cluster_describe" };
  static constexpr std::string_view method{ "GET" };

  [[nodiscard]] core::management::request_parts parts() const { return { segment_path{ "/pools/default" } }; }
  [[nodiscard]] cluster_describe_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management
