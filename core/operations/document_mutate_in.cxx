#include "core/operations/document_mutate_in.hxx"

#include "core/error_codes.hxx"
#include "core/impl/make_key_value_error_context.hxx"
#include "core/impl/subdoc/sent_order.hxx"
#include "core/operations/subdoc_features.hxx"
#include "core/protocol/subdoc_specs.hxx"

#include <utility>

namespace tarnwick::core::operations {
std::error_code
mutate_in_request::encode_to(encoded_request_type& encoded, mcbp_context&& context)
{
  using semantics = impl::subdoc::store_semantics;
  namespace doc_flag = impl::subdoc::doc_flag;
  if (store_semantics == semantics::upsert && cas != 0) {
    return errc::common::invalid_argument;
  }
  if (create_as_deleted && !granted(context, protocol::hello_feature::subdoc_create_as_deleted)) {
    return errc::common::unsupported_operation;
  }
  if (specs.empty()) {
    return errc::common::invalid_argument;
  }
  const bool binary_xattr = granted(context, protocol::hello_feature::subdoc_binary_xattr);
  auto sent = specs;
  impl::subdoc::order_for_sending(sent, binary_xattr);
  auto& body = encoded.body();
  if (const auto ec = body.specs(sent); ec) {
    return ec;
  }
  encode_request_header(encoded, *this);
  encoded.cas(cas);
  body.id(id);
  if (expiry) {
    body.expiry(*expiry);
  }
  std::uint8_t flags_byte = 0;
  if (access_deleted) {
    flags_byte |= doc_flag::access_deleted;
  }
  if (create_as_deleted) {
    flags_byte |= doc_flag::create_as_deleted;
  }
  if (revive_document) {
    flags_byte |= doc_flag::revive_document;
  }
  if (store_semantics == semantics::upsert) {
    flags_byte |= doc_flag::mkdoc;
  } else if (store_semantics == semantics::insert) {
    flags_byte |= doc_flag::add;
  }
  body.doc_flags(flags_byte);
  if (preserve_expiry) {
    body.preserve_expiry();
  }
  if (binary_xattr && flags) {
    body.user_flags(*flags);
  }
  specs = std::move(sent);
  return {};
}

mutate_in_response
mutate_in_request::make_response(key_value_error_context&& ctx, const encoded_response_type& encoded) const
{
  mutate_in_response response{};
  response.deleted = protocol::is_deleted_document_status(encoded.status());
  std::error_code ec = ctx.ec();
  std::optional<std::string> first_error_path{};
  std::optional<std::size_t> first_error_index{};
  if (ec) {
    // an insert that finds the document answers exists (or not_stored): the document exists
    if (store_semantics == impl::subdoc::store_semantics::insert &&
        (ec == errc::common::cas_mismatch || ctx.status_code() == protocol::key_value_status_code::not_started)) {
      ec = errc::key_value::document_exists;
    }
  } else {
    auto assembled = impl::subdoc::assemble_mutate_in_fields(specs, encoded.body().fields());
    ec = assembled.ec;
    response.fields = std::move(assembled.fields);
    first_error_path = std::move(assembled.first_error_path);
    first_error_index = assembled.first_error_index;
    if (!ec) {
      response.cas = encoded.cas();
      response.token = mutation_token{
        mutation_token{ encoded.body().partition_uuid(), encoded.body().sequence_number() }, partition, ctx.bucket()
      };
    }
  }
  response.ctx =
    impl::make_subdocument_error_context(ctx, ec, std::move(first_error_path), first_error_index, response.deleted);
  return response;
}
} // namespace tarnwick::core::operations
