#include "core/operations/management/user_upsert.hxx"

#include "core/error_codes.hxx"
#include "core/management/rbac_form.hxx"
#include "core/management/reply_decoder.hxx"
#include "core/operations/management/rbac_paths.hxx"

namespace tarnwick::core::operations::management {
core::management::request_parts
user_upsert_request::parts() const
{
  if (auto ec = core::management::rbac::lists_refusal(user.roles, user.groups); ec) {
    return core::management::refused_parts(ec);
  }
  return { user_path(domain, user.username), core::management::rbac::user_form(user) };
}

user_upsert_response
user_upsert_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return core::management::decode_reply<user_upsert_response>(
    std::move(ctx),
    encoded,
    { { 200, {} }, { 400, errc::make_error_code(errc::common::invalid_argument), {}, true } },
    [](user_upsert_response& response, const utils::json::value& reply) {
      response.errors = core::management::rbac::read_upsert_errors(reply);
    },
    secrecy());
}
} // namespace tarnwick::core::operations::management
