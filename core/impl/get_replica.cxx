#include "core/impl/get_replica.hxx"

#include "core/operations/document_read_parts.hxx"

namespace tarnwick::core::impl {
std::error_code
get_replica_request::encode_to(encoded_request_type& encoded, mcbp_context&& /* context */) const
{
  operations::encode_document_address(encoded, *this);
  return {};
}

get_replica_response
get_replica_request::make_response(key_value_error_context&& ctx, const encoded_response_type& encoded) const
{
  return operations::make_document_value_response<get_replica_response>(std::move(ctx), encoded);
}
} // namespace tarnwick::core::impl
