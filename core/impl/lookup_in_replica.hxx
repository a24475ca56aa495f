#pragma once

#include "core/document_id.hxx"
#include "core/error_context/key_value_error_context.hxx"
#include "core/error_context/subdocument_error_context.hxx"
#include "core/impl/subdoc/command.hxx"
#include "core/impl/subdoc/lookup_in_fields.hxx"
#include "core/io/mcbp_context.hxx"
#include "core/io/mcbp_request_contract.hxx"
#include "core/io/retry_context.hxx"
#include "core/operations/kv_request_fields.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_lookup_in.hxx"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace tarnwick::tracing {
class request_span;
} // namespace tarnwick::tracing

namespace tarnwick::core::impl {
struct lookup_in_replica_response
{
  using entry = subdoc::lookup_in_field;

  subdocument_error_context ctx{};
  std::uint64_t cas{ 0 };
  // one per requested path, in the caller's order
  std::vector<entry> fields{};
  bool deleted{ false };
};

// Reads paths of the document from one replica: the lookup-in frame with the replica-read document
// flag, sent to the node of the id's node index (1 the first replica).
struct lookup_in_replica_request : operations::kv_request_fields<false>
{
  using encoded_request_type = protocol::client_request<protocol::lookup_in_request_body>;
  using encoded_response_type = protocol::client_response<protocol::lookup_in_response_body>;
  using response_type = lookup_in_replica_response;
  // not sent twice, as the lookup_in of the active copy it stands beside (see lookup_in_request)
  static constexpr auto traits =
    operations::kv_request_traits::of(protocol::client_opcode::subdoc_multi_lookup, "lookup_in_replica")
      .not_idempotent();

  // the caller's order; encode_to numbers them and leaves them in sent order
  std::vector<subdoc::command> specs{};

  // `invalid_argument` for no specs (and the other spec lists the lookup-in body refuses); the
  // specs' flags go out as they are.
  [[nodiscard]] std::error_code encode_to(encoded_request_type& encoded, mcbp_context&& context);
  [[nodiscard]] lookup_in_replica_response make_response(key_value_error_context&& ctx,
                                                         const encoded_response_type& encoded) const;
};
} // namespace tarnwick::core::impl
