/*
 * Encodes the key-value request for a bucket's collections manifest and turns the answer into a
 * response, checking the context's error first and the body second.
 */
#include "core/operations/management/collections_manifest_get.hxx"

#include "core/error_codes.hxx"

namespace tarnwick::core::operations::management {
std::error_code
collections_manifest_get_request::encode_to(encoded_request_type& encoded, mcbp_context&& /* context */) const
{
  // the frame names no document: partition 0, no key
  encoded.opaque(opaque);
  encoded.partition(0);
  return {};
}

collections_manifest_get_response
collections_manifest_get_request::make_response(key_value_error_context&& ctx,
                                                const encoded_response_type& encoded) const
{
  collections_manifest_get_response response{};
  response.ctx = std::move(ctx);
  // The context has been moved, so its error is read from the response. On failure the body is not
  // looked at and the manifest keeps its defaults.
  if (response.ctx.ec()) {
    return response;
  }
  if (encoded.body().malformed()) {
    response.ctx.override_ec(errc::common::parsing_failure);
    return response;
  }
  response.manifest = encoded.body().manifest();
  return response;
}
} // namespace tarnwick::core::operations::management
