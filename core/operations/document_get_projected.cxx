/*
 * Reads a document or some of its paths with one lookup and assembles the result from the returned
 * fields. encode_to must run before make_response, which needs the effective_projections it
 * stores.
 */
#include "core/operations/document_get_projected.hxx"

#include "core/impl/projected_document.hxx"
#include "core/operations/document_read_parts.hxx"

#include <utility>

namespace tarnwick::core::operations {
std::error_code
get_projected_request::encode_to(encoded_request_type& encoded, mcbp_context&& /* context */)
{
  auto lookup = impl::make_projected_lookup(projections, with_expiry, preserve_array_indexes);
  if (!lookup) {
    return lookup.error();
  }
  if (const auto ec = encoded.body().specs(lookup->specs); ec) {
    return ec;
  }
  encode_document_address(encoded, *this);
  // Stored only once encoding has succeeded. It can differ from projections: it is empty when the
  // whole document is read and projected here.
  effective_projections = std::move(lookup->effective_projections);
  return {};
}

get_projected_response
get_projected_request::make_response(key_value_error_context&& ctx, const encoded_response_type& encoded) const
{
  get_projected_response response{};
  response.ctx = std::move(ctx);
  if (response.ctx.ec()) {
    return response;
  }
  response.cas = encoded.cas();
  auto document = impl::make_projected_document(
    projections, effective_projections, with_expiry, preserve_array_indexes, encoded.body().fields());
  response.flags = document.flags;
  response.expiry = document.expiry;
  // If the document can't be assembled, the response carries that error with the CAS, flags and
  // expiry, but no value.
  if (document.ec) {
    response.ctx.override_ec(document.ec);
    return response;
  }
  response.value = std::move(document.value);
  return response;
}
} // namespace tarnwick::core::operations
