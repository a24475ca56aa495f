#include "core/io/http_noop.hxx"

#include "core/error_codes.hxx"

namespace tarnwick::core::operations {
std::error_code
http_noop_request::encode_to(io::http_request& encoded, const http_command_context& /* context */)
{
  encoded.type = type;
  encoded.headers["connection"] = "keep-alive";
  encoded.method = "GET";
  encoded.path = "/";
  switch (type) {
    case service_type::kv:
      return errc::make_error_code(errc::common::feature_not_available);
    case service_type::query:
    case service_type::analytics:
      encoded.path = "/admin/ping";
      break;
    case service_type::search:
      encoded.path = "/api/ping";
      break;
    case service_type::views:
    case service_type::mgmt:
    case service_type::eventing:
      break;
  }
  return {};
}

http_noop_response
http_noop_request::make_response(http_error_context&& ctx, io::http_response&& /* encoded */) const
{
  return { std::move(ctx) };
}
} // namespace tarnwick::core::operations
