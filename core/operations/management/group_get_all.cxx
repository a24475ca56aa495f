#include "core/operations/management/group_get_all.hxx"

#include "core/management/rbac_json.hxx"
#include "core/management/reply_decoder.hxx"

namespace tarnwick::core::operations::management {
group_get_all_response
group_get_all_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  // a listing has no missing group: a 404 goes by the status rule
  return core::management::decode_reply<group_get_all_response>(
    std::move(ctx),
    encoded,
    { { 200, {}, {}, true } },
    [](group_get_all_response& response, const utils::json::value& reply) {
      response.groups = core::management::rbac::read_all<core::management::rbac::group>(reply, "groups");
    });
}
} // namespace tarnwick::core::operations::management
