#include "core/operations/management/scope_drop.hxx"

#include "core/error_codes.hxx"
#include "core/management/manifest_change_reply.hxx"
#include "core/management/reply_decoder.hxx"

namespace tarnwick::core::operations::management {
scope_drop_response
scope_drop_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  using errc::make_error_code;
  return core::management::decode_reply<scope_drop_response>(
    std::move(ctx),
    encoded,
    { { 200, {}, {}, true },
      { 400, make_error_code(errc::common::unsupported_operation) },
      { 404, make_error_code(errc::common::scope_not_found), { "Scope with name ", " is not found" } },
      { 404, make_error_code(errc::common::bucket_not_found) } },
    [](scope_drop_response& response, const auto& reply) {
      response.uid = core::management::read_manifest_uid(reply);
    });
}
} // namespace tarnwick::core::operations::management
