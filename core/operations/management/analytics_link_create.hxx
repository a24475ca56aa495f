#pragma once

#include "core/management/analytics_link_records.hxx"
#include "core/operations/management/analytics_link_response.hxx"

#include <string_view>

namespace tarnwick::core::operations::management {
using analytics_link_create_response = analytics_link_response<struct analytics_link_create_tag>;
using analytics_link_replace_response = analytics_link_response<struct analytics_link_replace_tag>;

// What tells a create from a replace: the method, the name and the server codes read.
struct analytics_link_create_kind
{
  static constexpr std::string_view operation_name{ "manager_analytics_create_link" };
  static constexpr std::string_view method{ "POST" };
  using response_type = analytics_link_create_response;
  [[nodiscard]] static response_type decode(http_error_context&& ctx, const io::http_response& encoded);
};

struct analytics_link_replace_kind
{
  static constexpr std::string_view operation_name{ "manager_analytics_replace_link" };
  static constexpr std::string_view method{ "PUT" };
  using response_type = analytics_link_replace_response;
  [[nodiscard]] static response_type decode(http_error_context&& ctx, const io::http_response& encoded);
};

// Sends a whole link (a tarnwick_remote_link, s3_external_link or azure_blob_external_link) as a
// form. A link that fails its own check is not sent. Every kind carries a secret, so the body is
// never logged.
template<typename Link, typename Kind>
struct analytics_link_write_request
  : analytics_link_request<analytics_link_write_request<Link, Kind>, typename Kind::response_type>
  , link_endpoint_headers
{
  static constexpr std::string_view operation_name{ Kind::operation_name };
  static constexpr std::string_view method{ Kind::method };
  static constexpr bool body_is_secret = true;

  Link link{};

  [[nodiscard]] std::error_code validate() const { return link.validate(); }
  [[nodiscard]] core::management::request_parts parts() const
  {
    if (auto ec = validate(); ec) {
      return core::management::refused_parts(ec);
    }
    return { core::management::analytics::link_endpoint(link), link.encode_form() };
  }
  [[nodiscard]] typename Kind::response_type make_response(http_error_context&& ctx, io::http_response&& encoded) const
  {
    return Kind::decode(std::move(ctx), encoded);
  }
};

template<typename Link>
using analytics_link_create_request = analytics_link_write_request<Link, analytics_link_create_kind>;
template<typename Link>
using analytics_link_replace_request = analytics_link_write_request<Link, analytics_link_replace_kind>;
} // namespace tarnwick::core::operations::management
