/*
 * Converts an observe_seqno request into its packet and the reply into the response whose numbers
 * the durability poll compares with a mutation's token.
 */
#include "core/impl/observe_seqno.hxx"

#include <utility>

namespace tarnwick::core::impl {
std::error_code
observe_seqno_request::encode_to(encoded_request_type& encoded, mcbp_context&& /* context */)
{
  operations::encode_request_header(encoded, *this);
  encoded.body().partition_uuid(partition_uuid);
  return {};
}

observe_seqno_response
observe_seqno_request::make_response(key_value_error_context&& ctx, const encoded_response_type& encoded) const
{
  observe_seqno_response response{};
  response.ctx = std::move(ctx);
  response.active = active;
  // The body is read only on success. A caller has to test ctx.ec() before the numbers, because
  // the zeros left here do not report a copy's progress.
  if (response.ctx.ec()) {
    return response;
  }
  const auto& body = encoded.body();
  response.partition = body.partition();
  response.partition_uuid = body.partition_uuid();
  response.last_persisted_seqno = body.last_persisted_seqno();
  response.current_seqno = body.current_seqno();
  response.old_partition_uuid = body.old_partition_uuid();
  response.last_received_seqno = body.last_received_seqno();
  return response;
}
} // namespace tarnwick::core::impl
