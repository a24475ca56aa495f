#pragma once

// What the document mutations share: their traits row, their response record and its making, and
// the encoding of a whole document.

#include "core/document_id.hxx"
#include "core/error_context/key_value_error_context.hxx"
#include "core/io/retry_context.hxx"
#include "core/mutation_token.hxx"
#include "core/operations/mcbp_request_contract.hxx"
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
// A mutation is never sent twice on its own account, carries a durability level and is retried
// while the document is locked.
[[nodiscard]] constexpr kv_request_traits
mutation_traits(protocol::client_opcode opcode, std::string_view operation_name, bool compression) noexcept
{
  return { opcode, false, operation_name, kv_latency_kind::mutation, true, compression, true };
}

// The fields every mutation request has. `partition` is set by the bucket when it maps the key,
// `opaque` by the command at each send.
struct mutation_request_fields
{
  document_id id{};
  std::uint16_t partition{ 0 };
  std::uint32_t opaque{ 0 };
  // asked of the server; none sends no durability entry
  protocol::durability_level durability_level{ protocol::durability_level::none };
  // absent: the key-value default of the bucket
  std::optional<std::chrono::milliseconds> timeout{};
  io::retry_context<false> retries{ {}, {} };
  std::shared_ptr<::tarnwick::tracing::request_span> parent_span{};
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

// Insert, upsert and replace: the key, flags and expiry, the value, and the JSON datatype when the
// flags say the document is JSON.
template<typename Body>
void
encode_document(protocol::client_request<Body>& encoded,
                const document_id& id,
                const std::vector<std::byte>& value,
                std::uint32_t flags,
                std::uint32_t expiry)
{
  encoded.body().id(id);
  encoded.body().flags(flags);
  encoded.body().expiry(expiry);
  encoded.body().value(value);
  encoded.datatype(protocol::datatype_of_flags(flags));
}

} // namespace tarnwick::core::operations
