#pragma once

// What the requests on one design document share: the views service, and the path
// "/<bucket>/_design/<name>", the name with "dev_" in the development namespace.

#include "core/management/management_request.hxx"
#include "core/view_query_options.hxx"

#include <string>
#include <string_view>

namespace tarnwick::core::operations::management {
[[nodiscard]] segment_path
design_document_path(std::string_view bucket_name, std::string_view document_name, design_document_namespace ns);

template<typename Derived, typename Response>
struct design_document_request : core::management::management_request<Derived, Response>
{
  static constexpr service_type service{ service_type::views };

  std::string bucket_name{};
  // without the "dev_" prefix
  std::string document_name{};
  design_document_namespace ns{ design_document_namespace::development };

  [[nodiscard]] core::management::request_parts parts() const
  {
    return { design_document_path(bucket_name, document_name, ns) };
  }
};
} // namespace tarnwick::core::operations::management
