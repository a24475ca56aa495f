#pragma once

#include "core/management/management_request.hxx"
#include "core/management/search_index_path.hxx"

#include <string>

namespace tarnwick::core::operations::management {
struct search_index_analyze_document_response
{
  http_error_context ctx{};
  std::string status{};
  std::string error{};
  // on success: the service's analysis as compact JSON text
  std::string analysis{};
};

// How a search index would analyse one document.
struct search_index_analyze_document_request
  : core::management::management_request<search_index_analyze_document_request, search_index_analyze_document_response>
  , core::management::search_index_target
{
  static constexpr std::string_view operation_name{ "manager_search_analyze_document" };
  static constexpr std::string_view method{ "POST" };
  static constexpr service_type service{ service_type::search };
  static constexpr bool bypasses_caches = true;

  // JSON text, sent as it stands
  std::string encoded_document{};

  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] search_index_analyze_document_response make_response(http_error_context&& ctx,
                                                                     io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management
