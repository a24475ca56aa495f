/*
 * Encodes an unconditional document write and builds its mutation response.
 */
#include "core/operations/document_upsert.hxx"

#include <utility>

namespace tarnwick::core::operations {
std::error_code
upsert_request::encode_to(encoded_request_type& encoded, mcbp_context&& /* context */)
{
  encode_document(encoded, *this);
  // The body is marked only on request; otherwise the expiry written by encode_document stands
  // alone.
  if (preserve_expiry) {
    encoded.body().preserve_expiry();
  }
  return {};
}

upsert_response
upsert_request::make_response(key_value_error_context&& ctx, const encoded_response_type& encoded) const
{
  return make_mutation_response<upsert_response>(std::move(ctx), encoded, partition);
}
} // namespace tarnwick::core::operations
