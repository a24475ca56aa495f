#pragma once

// The three switches of a search index: ingestion paused or resumed, its partition plan frozen
// or unfrozen, queries allowed or disallowed. One response shape and one reading for all three.

#include "core/management/management_request.hxx"
#include "core/management/search_index_path.hxx"

#include <string>
#include <string_view>
#include <utility>

namespace tarnwick::core::operations::management {
struct search_index_control_response
{
  http_error_context ctx{};
  std::string status{};
  std::string error{};
};
using search_index_control_ingest_response = search_index_control_response;
using search_index_control_plan_freeze_response = search_index_control_response;
using search_index_control_query_response = search_index_control_response;

[[nodiscard]] search_index_control_response
search_index_control_reply(http_error_context&& ctx, const io::http_response& encoded);

// The path of a switch: the index's path, then "/<control>/<action>".
[[nodiscard]] core::management::request_parts
search_index_control_parts(const core::management::search_index_target& target,
                           std::string_view control,
                           std::string_view action);

struct search_index_control_ingest_request
  : core::management::management_request<search_index_control_ingest_request, search_index_control_ingest_response>
  , core::management::search_index_target
{
  static constexpr std::string_view operation_name{ "manager_search_control_ingest" };
  static constexpr std::string_view method{ "POST" };
  static constexpr service_type service{ service_type::search };

  bool pause{ false };

  [[nodiscard]] core::management::request_parts parts() const
  {
    return search_index_control_parts(*this, "ingestControl", pause ? "pause" : "resume");
  }
  [[nodiscard]] search_index_control_response make_response(http_error_context&& ctx, io::http_response&& encoded) const
  {
    return search_index_control_reply(std::move(ctx), encoded);
  }
};

struct search_index_control_plan_freeze_request
  : core::management::management_request<search_index_control_plan_freeze_request,
                                         search_index_control_plan_freeze_response>
  , core::management::search_index_target
{
  static constexpr std::string_view operation_name{ "manager_search_control_plan_freeze" };
  static constexpr std::string_view method{ "POST" };
  static constexpr service_type service{ service_type::search };

  bool freeze{ false };

  [[nodiscard]] core::management::request_parts parts() const
  {
    return search_index_control_parts(*this, "planFreezeControl", freeze ? "freeze" : "unfreeze");
  }
  [[nodiscard]] search_index_control_response make_response(http_error_context&& ctx, io::http_response&& encoded) const
  {
    return search_index_control_reply(std::move(ctx), encoded);
  }
};

struct search_index_control_query_request
  : core::management::management_request<search_index_control_query_request, search_index_control_query_response>
  , core::management::search_index_target
{
  static constexpr std::string_view operation_name{ "manager_search_control_querying" };
  static constexpr std::string_view method{ "POST" };
  static constexpr service_type service{ service_type::search };

  bool allow{ false };

  [[nodiscard]] core::management::request_parts parts() const
  {
    return search_index_control_parts(*this, "queryControl", allow ? "allow" : "disallow");
  }
  [[nodiscard]] search_index_control_response make_response(http_error_context&& ctx, io::http_response&& encoded) const
  {
    return search_index_control_reply(std::move(ctx), encoded);
  }
};
} // namespace tarnwick::core::operations::management
