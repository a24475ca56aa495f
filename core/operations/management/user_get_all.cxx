#include "core/operations/management/user_get_all.hxx"

#include "core/management/rbac_json.hxx"
#include "core/management/reply_decoder.hxx"

namespace tarnwick::core::operations::management {
user_get_all_response
user_get_all_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  // a listing has no missing user: a 404 goes by the status rule
  return core::management::decode_reply<user_get_all_response>(
    std::move(ctx),
    encoded,
    { { 200, {}, {}, true } },
    [](user_get_all_response& response, const utils::json::value& reply) {
      response.users = core::management::rbac::read_all<core::management::rbac::user_and_metadata>(reply, "users");
    });
}
} // namespace tarnwick::core::operations::management
