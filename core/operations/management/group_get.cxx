/*
 * Decodes the reply to a read of one group by a table of statuses.
 */
#include "core/operations/management/group_get.hxx"

#include "core/error_codes.hxx"
#include "core/management/rbac_json.hxx"
#include "core/management/reply_decoder.hxx"

#include <nlohmann/json.hpp>

namespace tarnwick::core::operations::management {
group_get_response
group_get_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  // Only the 200 row ends in true, the mark of a reply whose body the lambda reads. A 404 becomes
  // group_not_found and leaves the group empty.
  return core::management::decode_reply<group_get_response>(
    std::move(ctx),
    encoded,
    { { 200, {}, {}, true }, { 404, errc::make_error_code(errc::management::group_not_found) } },
    [](group_get_response& response, const utils::json::value& reply) {
      response.group = reply.get<core::management::rbac::group>();
    });
}
} // namespace tarnwick::core::operations::management
