/*
 * Encodes a whole-document read by its address alone and builds the response through the shared
 * document value helpers.
 */
#include "core/operations/document_get.hxx"

#include "core/operations/document_read_parts.hxx"

namespace tarnwick::core::operations {
std::error_code
get_request::encode_to(encoded_request_type& encoded, mcbp_context&& /* context */) const
{
  encode_document_address(encoded, *this);
  return {};
}

get_response
get_request::make_response(key_value_error_context&& ctx, const encoded_response_type& encoded) const
{
  return make_document_value_response<get_response>(std::move(ctx), encoded);
}

// Chosen for an rvalue reply, which is passed on as one so that its value can be moved.
get_response
get_request::make_response(key_value_error_context&& ctx, encoded_response_type&& encoded) const
{
  return make_document_value_response<get_response>(std::move(ctx), std::move(encoded));
}

// Fills in the data only; no context is passed.
void
get_request::fill_response(get_response& response, encoded_response_type&& encoded) const
{
  fill_document_value(response, std::move(encoded));
}
} // namespace tarnwick::core::operations
