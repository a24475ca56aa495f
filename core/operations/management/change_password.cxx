#include "core/operations/management/change_password.hxx"

#include "core/error_codes.hxx"
#include "core/management/form_body.hxx"
#include "core/management/reply_decoder.hxx"

namespace tarnwick::core::operations::management {
core::management::request_parts
change_password_request::parts() const
{
  // this endpoint is written for the lower-case escapes
  core::management::form_body form{ false, core::management::form_escapes::lower_case };
  form.add("password", new_password);
  return { segment_path{ "/controller/changePassword" }, form.take() };
}

change_password_response
change_password_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return core::management::decode_reply<change_password_response>(
    std::move(ctx),
    encoded,
    { { 200, {} },
      { 400, errc::make_error_code(errc::common::feature_not_available), { "Not allowed on this version of cluster" } },
      { 400, errc::make_error_code(errc::common::invalid_argument) } });
}
} // namespace tarnwick::core::operations::management
