#pragma once

#include "core/management/analytics_link_records.hxx"
#include "core/operations/management/analytics_link_response.hxx"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core::operations::management {
struct analytics_link_get_all_response
{
  http_error_context ctx{};
  std::string status{};
  std::vector<analytics_problem> errors{};
  // in the order of the reply, without their secrets; empty unless every link was read
  std::vector<core::management::analytics::tarnwick_remote_link> remote_links{};
  std::vector<core::management::analytics::s3_external_link> s3_links{};
  std::vector<core::management::analytics::azure_blob_external_link> azure_blob_links{};
};

// Lists the links, narrowed by kind ("tarnwick", "s3", "azureblob"), dataverse and link name; an
// empty filter is no filter. A link name needs its dataverse.
struct analytics_link_get_all_request
  : analytics_link_request<analytics_link_get_all_request, analytics_link_get_all_response>
  , link_endpoint_headers
{
  static constexpr std::string_view operation_name{ "manager_analytics_get_links" };
  static constexpr std::string_view method{ "GET" };

  std::optional<std::string> link_type{};
  std::optional<std::string> link_name{};
  std::optional<std::string> dataverse_name{};

  [[nodiscard]] std::error_code validate() const;
  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] analytics_link_get_all_response make_response(http_error_context&& ctx,
                                                              io::http_response&& encoded) const;
};

// One element of a listing into the list of its kind; an element of an unknown kind is skipped.
// Throws reply_shape_error for an element that is not a link.
void
read_listed_link(const utils::json::value& element, analytics_link_get_all_response& response);
} // namespace tarnwick::core::operations::management
