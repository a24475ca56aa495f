#include "core/operations/management/scope_get_all.hxx"

#include "core/error_codes.hxx"
#include "core/management/reply_decoder.hxx"
#include "core/topology/collections_manifest_json.hxx"

namespace tarnwick::core::operations::management {
scope_get_all_response
scope_get_all_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  using errc::make_error_code;
  // the body is read only for a 200; a 404 is the bucket's whatever it says
  return core::management::decode_reply<scope_get_all_response>(
    std::move(ctx),
    encoded,
    { { 200, {}, {}, true },
      { 400, make_error_code(errc::common::unsupported_operation) },
      { 404, make_error_code(errc::common::bucket_not_found) } },
    [](scope_get_all_response& response, const auto& reply) {
      response.manifest = topology::collections_manifest_from_json(reply);
    });
}
} // namespace tarnwick::core::operations::management
