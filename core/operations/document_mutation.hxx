#pragma once

// What the document mutations share: their traits row, their response record and its making, and
// the encoding of a whole document.

#include "core/document_id.hxx"
#include "core/error_context/key_value_error_context.hxx"
#include "core/io/mcbp_request_contract.hxx"
#include "core/io/retry_context.hxx"
#include "core/mutation_token.hxx"
#include "core/operations/kv_request_fields.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/durability_level.hxx"
#include "core/protocol/mutation_request_body.hxx"
#include "core/tracing/request_span.hxx"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::core::operations {
// The fields every mutation request has: the record block of every key-value request (a
// mutation's retry context is never idempotent) and the durability it asks for.
struct mutation_request_fields : kv_request_fields<false>
{
  // asked of the server; none sends no durability entry
  protocol::durability_level durability_level{ protocol::durability_level::none };
};

// Insert, upsert and replace also carry the whole document with its user flags (the top byte is
// the format: 0x02 JSON) and expiry (0: none).
struct document_write_fields : mutation_request_fields
{
  std::vector<std::byte> value{};
  std::uint32_t flags{ 0 };
  std::uint32_t expiry{ 0 };
};

// The answer of a document mutation: the document's new CAS and the mutation's token, both left at
// zero when the mutation failed.
struct mutation_response
{
  key_value_error_context ctx{};
  std::uint64_t cas{ 0 };
  mutation_token token{};
};

// Fills the CAS and the token of a successful mutation; the token names the partition the request
// went to and the bucket of its context.
template<typename Response, typename Encoded>
void
complete_mutation_response(Response& response, const Encoded& encoded, std::uint16_t partition)
{
  if (response.ctx.ec()) {
    return;
  }
  response.cas = encoded.cas();
  response.token = mutation_token{ encoded.body().token(), partition, response.ctx.bucket() };
}

template<typename Response, typename Encoded>
[[nodiscard]] Response
make_mutation_response(key_value_error_context&& ctx, const Encoded& encoded, std::uint16_t partition)
{
  Response response{};
  response.ctx = std::move(ctx);
  complete_mutation_response(response, encoded, partition);
  return response;
}

// Insert, upsert and replace: the header fields, the key, flags and expiry, the value, and the
// JSON datatype when the flags say the document is JSON.
template<typename Body>
void
encode_document(protocol::client_request<Body>& encoded, const document_write_fields& record)
{
  encode_request_header(encoded, record);
  encoded.body().id(record.id);
  encoded.body().flags(record.flags);
  encoded.body().expiry(record.expiry);
  encoded.body().value(record.value);
  encoded.datatype(protocol::datatype_of_flags(record.flags));
}

} // namespace tarnwick::core::operations
