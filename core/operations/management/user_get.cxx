#include "core/operations/management/user_get.hxx"

#include "core/error_codes.hxx"
#include "core/management/rbac_json.hxx"
#include "core/management/reply_decoder.hxx"

#include <nlohmann/json.hpp>

namespace tarnwick::core::operations::management {
user_get_response
user_get_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return core::management::decode_reply<user_get_response>(
    std::move(ctx),
    encoded,
    { { 200, {}, {}, true }, { 404, errc::make_error_code(errc::management::user_not_found) } },
    [](user_get_response& response, const utils::json::value& reply) {
      response.user = reply.get<core::management::rbac::user_and_metadata>();
    });
}
} // namespace tarnwick::core::operations::management
