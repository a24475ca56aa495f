/*
 * Copies a caller's HTTP request into the encoded message and the raw reply back out. Neither is
 * parsed on the way, and the one check is on the service type.
 */
#include "core/operations/management/http_free_form.hxx"

#include "core/error_codes.hxx"

namespace tarnwick::core::operations::management {
std::error_code
freeform_request::encode_to(io::http_request& encoded, const http_command_context& /* context */)
{
  switch (type) {
    case service_type::query:
    case service_type::analytics:
    case service_type::search:
    case service_type::views:
    case service_type::mgmt:
    case service_type::eventing:
      encoded.method = method;
      encoded.headers = headers;
      encoded.path = path;
      encoded.body = body;
      return {};
    case service_type::kv:
      break;
  }
  // Reached by kv and, as the switch has no default, by a value outside the enumerators listed;
  // encoded has not been touched by then.
  return errc::make_error_code(errc::common::invalid_argument);
}

freeform_response
freeform_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  freeform_response response{};
  response.ctx = std::move(ctx);
  // The context's error is not consulted, so these fields are filled for a failed request as well.
  response.status = encoded.status_code;
  response.headers = encoded.headers;
  response.body = encoded.body.data();
  return response;
}
} // namespace tarnwick::core::operations::management
