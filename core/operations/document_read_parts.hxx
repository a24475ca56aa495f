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

// The data fields of a read that returns the document (value, CAS and flags), written into a
// record whose context is already in place: only when that context holds no error. A decoded
// response given as an rvalue gives its value up instead of having it copied.
template<typename Response, typename Encoded>
void
fill_document_value(Response& response, Encoded&& encoded)
{
  if (response.ctx.ec()) {
    return;
  }
  if constexpr (std::is_const_v<std::remove_reference_t<Encoded>> || std::is_lvalue_reference_v<Encoded>) {
    response.value = encoded.body().value();
  } else {
    response.value = encoded.body().take_value();
  }
  response.cas = encoded.cas();
  response.flags = encoded.body().flags();
}

// For the reads that return the document: value, CAS and flags.
template<typename Response, typename Encoded>
[[nodiscard]] Response
make_document_value_response(key_value_error_context&& ctx, Encoded&& encoded)
{
  Response response{ std::move(ctx) };
  fill_document_value(response, std::forward<Encoded>(encoded));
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
