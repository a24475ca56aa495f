#pragma once

// What the document reads share: the header fields and the key every read frame carries, and the
// response records' data fields, read only from a reply that succeeded (a failed read carries its
// context alone). Every response record starts with its context.

#include "core/error_context/key_value_error_context.hxx"
#include "core/operations/kv_request_fields.hxx"

#include <type_traits>
#include <utility>

namespace tarnwick::core::operations {
// The header fields the command wrote into the record, and the document's protocol key.
template<typename Encoded, typename Request>
void
encode_document_address(Encoded& encoded, const Request& request)
{
  encode_request_header(encoded, request);
  encoded.body().id(request.id);
}

// For the reads that return the document: value, CAS and flags. A decoded response given as an
// rvalue gives its value up instead of having it copied.
template<typename Response, typename Encoded>
[[nodiscard]] Response
make_document_value_response(key_value_error_context&& ctx, Encoded&& encoded)
{
  Response response{ std::move(ctx) };
  if (!response.ctx.ec()) {
    if constexpr (std::is_const_v<std::remove_reference_t<Encoded>> || std::is_lvalue_reference_v<Encoded>) {
      response.value = encoded.body().value();
    } else {
      response.value = encoded.body().take_value();
    }
    response.cas = encoded.cas();
    response.flags = encoded.body().flags();
  }
  return response;
}

// For the reads that answer with the document's CAS only.
template<typename Response, typename Encoded>
[[nodiscard]] Response
make_document_cas_response(key_value_error_context&& ctx, const Encoded& encoded)
{
  Response response{ std::move(ctx) };
  if (!response.ctx.ec()) {
    response.cas = encoded.cas();
  }
  return response;
}
} // namespace tarnwick::core::operations
