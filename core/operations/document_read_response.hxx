#pragma once

// What the document reads share in turning a decoded reply into their response records: the data
// fields are read only from a reply that succeeded, so a failed read carries its context alone.

#include "core/error_context/key_value_error_context.hxx"

#include <utility>

namespace tarnwick::core::operations {
// For the reads that return the document: value, CAS and flags.
template<typename Response, typename Encoded>
[[nodiscard]] Response
make_document_value_response(key_value_error_context&& ctx, const Encoded& encoded)
{
  Response response{};
  response.ctx = std::move(ctx);
  if (!response.ctx.ec()) {
    response.value = encoded.body().value();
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
  Response response{};
  response.ctx = std::move(ctx);
  if (!response.ctx.ec()) {
    response.cas = encoded.cas();
  }
  return response;
}
} // namespace tarnwick::core::operations
