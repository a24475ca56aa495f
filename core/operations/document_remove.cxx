/*
 * Encodes a document delete and builds its response. The record's partition goes both into the
 * frame header and into make_mutation_response, so it must not change in between.
 */
#include "core/operations/document_remove.hxx"

#include <utility>

namespace tarnwick::core::operations {
std::error_code
remove_request::encode_to(encoded_request_type& encoded, mcbp_context&& /* context */)
{
  encode_request_header(encoded, *this);
  encoded.body().id(id);
  encoded.cas(cas);
  return {};
}

remove_response
remove_request::make_response(key_value_error_context&& ctx, const encoded_response_type& encoded) const
{
  return make_mutation_response<remove_response>(std::move(ctx), encoded, partition);
}
} // namespace tarnwick::core::operations
