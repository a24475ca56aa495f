#pragma once

// The statistics of the search service and of one search index, handed back as the service's
// text, unread.

#include "core/management/management_request.hxx"

#include <string>
#include <utility>

namespace tarnwick::core::operations::management {
struct search_get_stats_response
{
  http_error_context ctx{};
  // the body of a 200 reply
  std::string stats{};
};

// The statistics of the search service on the node that answers.
struct search_get_stats_request
  : core::management::management_request<search_get_stats_request, search_get_stats_response>
{
  static constexpr std::string_view operation_name{ "manager_search_get_stats" };
  static constexpr std::string_view method{ "GET" };
  static constexpr service_type service{ service_type::search };

  [[nodiscard]] core::management::request_parts parts() const
  {
    return { core::operations::segment_path{ "/api/nsstats" } };
  }
  [[nodiscard]] search_get_stats_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};

struct search_index_get_stats_response
{
  http_error_context ctx{};
  std::string status{};
  std::string error{};
  // the body of a 200 reply
  std::string stats{};
};

// The statistics of one search index.
struct search_index_get_stats_request
  : core::management::management_request<search_index_get_stats_request, search_index_get_stats_response>
{
  static constexpr std::string_view operation_name{ "manager_search_get_stats" };
  static constexpr std::string_view method{ "GET" };
  static constexpr service_type service{ service_type::search };

  std::string index_name{};

  [[nodiscard]] core::management::request_parts parts() const
  {
    return { std::move(core::operations::segment_path{ "/api/stats/index/" }.name(index_name)) };
  }
  [[nodiscard]] search_index_get_stats_response make_response(http_error_context&& ctx,
                                                              io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management
