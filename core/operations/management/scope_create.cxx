#include "core/operations/management/scope_create.hxx"

#include "core/error_codes.hxx"
#include "core/management/form_body.hxx"
#include "core/management/manifest_change_reply.hxx"
#include "core/management/reply_decoder.hxx"

namespace tarnwick::core::operations::management {
core::management::request_parts
scope_create_request::parts() const
{
  return { std::move(segment_path{ "/pools/default/buckets/" }.name(bucket_name).text("/scopes")),
           core::management::form_body{}.add("name", scope_name).take() };
}

scope_create_response
scope_create_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  using errc::make_error_code;
  // a 404 is the bucket's: the scope is what is being made
  return core::management::decode_reply<scope_create_response>(
    std::move(ctx),
    encoded,
    { { 200, {}, {}, true },
      { 400, make_error_code(errc::management::scope_exists), { "Scope with name ", " already exists" } },
      { 400, make_error_code(errc::common::feature_not_available), { "Not allowed on this version of cluster" } },
      { 400, make_error_code(errc::common::invalid_argument) },
      { 404, make_error_code(errc::common::bucket_not_found) } },
    [](scope_create_response& response, const auto& reply) {
      response.uid = core::management::read_manifest_uid(reply);
    });
}
} // namespace tarnwick::core::operations::management
