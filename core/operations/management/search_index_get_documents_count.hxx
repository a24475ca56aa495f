#pragma once

#include "core/management/management_request.hxx"
#include "core/management/search_index_path.hxx"

#include <cstdint>
#include <string>

namespace tarnwick::core::operations::management {
struct search_index_get_documents_count_response
{
  http_error_context ctx{};
  std::string status{};
  // on success only
  std::uint64_t count{ 0 };
  std::string error{};
};

// The number of documents a search index holds.
struct search_index_get_documents_count_request
  : core::management::management_request<search_index_get_documents_count_request,
                                         search_index_get_documents_count_response>
  , core::management::search_index_target
{
  static constexpr std::string_view operation_name{ "manager_search_get_indexed_documents_count" };
  static constexpr std::string_view method{ "GET" };
  static constexpr service_type service{ service_type::search };

  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] search_index_get_documents_count_response make_response(http_error_context&& ctx,
                                                                        io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management
