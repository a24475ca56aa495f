/*
 * Asks for a document's metadata and turns the reply into an answer about its existence.
 */
#include "core/operations/document_exists.hxx"

#include "core/error_codes.hxx"
#include "core/operations/document_read_parts.hxx"

namespace tarnwick::core::operations {
std::error_code
exists_request::encode_to(encoded_request_type& encoded, mcbp_context&& /* context */) const
{
  encode_document_address(encoded, *this);
  return {};
}

exists_response
exists_request::make_response(key_value_error_context&& ctx, const encoded_response_type& encoded) const
{
  exists_response response{};
  response.ctx = std::move(ctx);
  // Clearing the error makes a missing document a success; the other fields keep their defaults,
  // so document_exists stays false.
  if (const auto ec = response.ctx.ec(); ec == errc::key_value::document_not_found) {
    response.ctx.override_ec({});
    return response;
  } else if (ec) {
    return response;
  }
  const auto& body = encoded.body();
  response.cas = encoded.cas();
  // A deleted document can still have metadata: deleted is then true and document_exists false,
  // with the CAS filled in.
  response.deleted = body.deleted() != 0;
  response.flags = body.flags();
  response.expiry = body.expiry();
  response.sequence_number = body.sequence_number();
  response.datatype = body.datatype();
  response.document_exists = body.deleted() == 0;
  return response;
}
} // namespace tarnwick::core::operations
