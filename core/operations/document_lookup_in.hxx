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

namespace tarnwick::core::operations {
struct lookup_in_response
{
  using entry = impl::subdoc::lookup_in_field;

  subdocument_error_context ctx{};
  std::uint64_t cas{ 0 };
  // one per requested path, in the caller's order; a failed path carries its own status and error
  std::vector<entry> fields{};
  bool deleted{ false };
};

// Reads up to 16 paths of one document; each path succeeds or fails by itself.
struct lookup_in_request : kv_request_fields<false>
{
  using encoded_request_type = protocol::client_request<protocol::lookup_in_request_body>;
  using encoded_response_type = protocol::client_response<protocol::lookup_in_response_body>;
  using response_type = lookup_in_response;
  // A lookup changes nothing on the server, yet unlike the projected get over the same opcode it
  // is not sent twice: like exists, it gives its callers the outcomes of the requests that are
  // not repeated, an ambiguous timeout once written and canceled for a connection closed under it.
  static constexpr auto traits =
    kv_request_traits::of(protocol::client_opcode::subdoc_multi_lookup, "lookup_in").not_idempotent();

  bool access_deleted{ false };
  // the caller's order; encode_to numbers them and leaves them in sent order
  std::vector<impl::subdoc::command> specs{};

  // `invalid_argument` for no specs, more than 16, or a path longer than 65535 bytes; nothing is
  // sent then and the specs stay as they were.
  [[nodiscard]] std::error_code encode_to(encoded_request_type& encoded, mcbp_context&& context);
  [[nodiscard]] lookup_in_response make_response(key_value_error_context&& ctx,
                                                 const encoded_response_type& encoded) const;
};
} // namespace tarnwick::core::operations
