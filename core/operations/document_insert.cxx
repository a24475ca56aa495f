/*
 * Encodes a document insert and builds its response with the shared mutation helpers, passing the
 * request's partition along with the reply.
 */
#include "core/operations/document_insert.hxx"

#include <utility>

namespace tarnwick::core::operations {
std::error_code
insert_request::encode_to(encoded_request_type& encoded, mcbp_context&& /* context */)
{
  encode_document(encoded, *this);
  return {};
}

insert_response
insert_request::make_response(key_value_error_context&& ctx, const encoded_response_type& encoded) const
{
  return make_mutation_response<insert_response>(std::move(ctx), encoded, partition);
}
} // namespace tarnwick::core::operations
