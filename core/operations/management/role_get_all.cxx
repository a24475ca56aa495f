#include "core/operations/management/role_get_all.hxx"

#include "core/management/rbac_json.hxx"
#include "core/management/reply_decoder.hxx"

namespace tarnwick::core::operations::management {
role_get_all_response
role_get_all_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return core::management::decode_reply<role_get_all_response>(
    std::move(ctx),
    encoded,
    { { 200, {}, {}, true } },
    [](role_get_all_response& response, const utils::json::value& reply) {
      response.roles = core::management::rbac::read_all<core::management::rbac::role_and_description>(reply, "roles");
    });
}
} // namespace tarnwick::core::operations::management
