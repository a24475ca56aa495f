#include "core/operations/document_lookup_in.hxx"

#include "core/error_codes.hxx"
#include "core/impl/make_key_value_error_context.hxx"
#include "core/impl/subdoc/sent_order.hxx"
#include "core/operations/subdoc_features.hxx"
#include "core/protocol/subdoc_specs.hxx"

#include <utility>

namespace tarnwick::core::operations {
std::error_code
lookup_in_request::encode_to(encoded_request_type& encoded, mcbp_context&& context)
{
  if (specs.empty()) {
    return errc::common::invalid_argument;
  }
  auto sent = specs;
  impl::subdoc::order_for_sending(sent, granted(context, protocol::hello_feature::subdoc_binary_xattr));
  if (const auto ec = encoded.body().specs(sent); ec) {
    return ec;
  }
  encode_request_header(encoded, *this);
  encoded.body().id(id);
  encoded.body().doc_flags(access_deleted ? impl::subdoc::doc_flag::access_deleted : 0);
  specs = std::move(sent);
  return {};
}

lookup_in_response
lookup_in_request::make_response(key_value_error_context&& ctx, const encoded_response_type& encoded) const
{
  lookup_in_response response{};
  response.deleted = protocol::is_deleted_document_status(encoded.status());
  std::error_code ec = ctx.ec();
  std::optional<std::string> first_error_path{};
  std::optional<std::size_t> first_error_index{};
  if (!ec) {
    auto assembled = impl::subdoc::assemble_lookup_in_fields(specs, encoded.body().fields());
    ec = assembled.ec;
    if (!ec) {
      response.cas = encoded.cas();
      response.fields = std::move(assembled.fields);
      first_error_path = std::move(assembled.first_error_path);
      first_error_index = assembled.first_error_index;
    }
  }
  response.ctx =
    impl::make_subdocument_error_context(ctx, ec, std::move(first_error_path), first_error_index, response.deleted);
  return response;
}
} // namespace tarnwick::core::operations
