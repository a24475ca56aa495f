#pragma once

#include "core/document_id.hxx"
#include "core/error_context/key_value_error_context.hxx"
#include "core/error_context/subdocument_error_context.hxx"
#include "core/impl/subdoc/command.hxx"
#include "core/impl/subdoc/mutate_in_fields.hxx"
#include "core/impl/subdoc/store_semantics.hxx"
#include "core/io/mcbp_context.hxx"
#include "core/io/mcbp_request_contract.hxx"
#include "core/io/retry_context.hxx"
#include "core/mutation_token.hxx"
#include "core/operations/document_mutation.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_mutate_in.hxx"
#include "core/protocol/durability_level.hxx"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace tarnwick::tracing {
class request_span;
} // namespace tarnwick::tracing

namespace tarnwick::core::operations {
struct mutate_in_response
{
  using entry = impl::subdoc::mutate_in_field;

  subdocument_error_context ctx{};
  std::uint64_t cas{ 0 };
  mutation_token token{};
  // one per requested path, in the caller's order; empty when the document-level status failed
  std::vector<entry> fields{};
  bool deleted{ false };
};

// Changes up to 16 paths of one document: all of them or none, the first failing path naming
// the error.
struct mutate_in_request : mutation_request_fields
{
  using encoded_request_type = protocol::client_request<protocol::mutate_in_request_body>;
  using encoded_response_type = protocol::client_response<protocol::mutate_in_response_body>;
  using response_type = mutate_in_response;
  // Its latency is filed under retrievals in app telemetry, where collectors expect it.
  static constexpr auto traits =
    kv_request_traits::of(protocol::client_opcode::subdoc_multi_mutation, "mutate_in").with_durability();

  std::uint64_t cas{ 0 };
  bool access_deleted{ false };
  bool create_as_deleted{ false };
  bool revive_document{ false };
  std::optional<std::uint32_t> expiry{};
  impl::subdoc::store_semantics store_semantics{ impl::subdoc::store_semantics::replace };
  // the caller's order; encode_to numbers them and leaves them in sent order
  std::vector<impl::subdoc::command> specs{};
  bool preserve_expiry{ false };
  // sent only to a node that granted binary extended attributes
  std::optional<std::uint32_t> flags{};

  // `invalid_argument` for an upsert with a CAS, no specs, more than 16 or a path or value too
  // long for its field; `unsupported_operation` for create_as_deleted on a node without it.
  // Nothing is sent then and the specs stay as they were.
  [[nodiscard]] std::error_code encode_to(encoded_request_type& encoded, mcbp_context&& context);
  [[nodiscard]] mutate_in_response make_response(key_value_error_context&& ctx,
                                                 const encoded_response_type& encoded) const;
};
} // namespace tarnwick::core::operations
