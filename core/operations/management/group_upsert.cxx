/*
 * Builds the PUT that stores a group and decodes its reply. Unlike the group reads, it reads the
 * body of a 400 and not of a 200: a success has nothing to report, while a refusal lists its
 * errors.
 */
#include "core/operations/management/group_upsert.hxx"

#include "core/error_codes.hxx"
#include "core/management/rbac_form.hxx"
#include "core/management/reply_decoder.hxx"
#include "core/operations/management/rbac_paths.hxx"

namespace tarnwick::core::operations::management {
core::management::request_parts
group_upsert_request::parts() const
{
  // The roles are checked before the form is built, so refused roles yield parts that carry the
  // error instead.
  if (auto ec = core::management::rbac::lists_refusal(group.roles); ec) {
    return core::management::refused_parts(ec);
  }
  return { group_path(group.name), core::management::rbac::group_form(group) };
}

group_upsert_response
group_upsert_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return core::management::decode_reply<group_upsert_response>(
    std::move(ctx),
    encoded,
    { { 200, {} }, { 400, errc::make_error_code(errc::common::invalid_argument), {}, true } },
    [](group_upsert_response& response, const utils::json::value& reply) {
      response.errors = core::management::rbac::read_upsert_errors(reply);
    },
    secrecy());
}
} // namespace tarnwick::core::operations::management
