#include "core/impl/lookup_in_replica.hxx"

#include "core/error_codes.hxx"
#include "core/impl/subdoc/sent_order.hxx"
#include "core/operations/document_lookup_in.hxx"

#include <utility>

namespace tarnwick::core::impl {
std::error_code
lookup_in_replica_request::encode_to(encoded_request_type& encoded, mcbp_context&& /* context */)
{
  if (specs.empty()) {
    return errc::common::invalid_argument;
  }
  auto sent = specs;
  // a replica read keeps each path's flags whatever the node granted
  subdoc::order_for_sending(sent, true);
  if (const auto ec = encoded.body().specs(sent); ec) {
    return ec;
  }
  operations::encode_request_header(encoded, *this);
  encoded.body().id(id);
  encoded.body().doc_flags(subdoc::doc_flag::replica_read);
  specs = std::move(sent);
  return {};
}

lookup_in_replica_response
lookup_in_replica_request::make_response(key_value_error_context&& ctx, const encoded_response_type& encoded) const
{
  // the same reply, read as the active copy's lookup reads it
  operations::lookup_in_request as_active{};
  as_active.id = id;
  as_active.specs = specs;
  auto active = as_active.make_response(std::move(ctx), encoded);
  return { std::move(active.ctx), active.cas, std::move(active.fields), active.deleted };
}
} // namespace tarnwick::core::impl
