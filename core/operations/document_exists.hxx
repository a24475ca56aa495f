#pragma once

#include "core/document_id.hxx"
#include "core/error_context/key_value_error_context.hxx"
#include "core/io/mcbp_context.hxx"
#include "core/io/mcbp_request_contract.hxx"
#include "core/io/retry_context.hxx"
#include "core/operations/kv_request_fields.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_get_meta.hxx"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>

namespace tarnwick::tracing {
class request_span;
} // namespace tarnwick::tracing

namespace tarnwick::core::operations {
struct exists_response
{
  key_value_error_context ctx{};
  bool deleted{ false };
  std::uint64_t cas{ 0 };
  std::uint32_t flags{ 0 };
  std::uint32_t expiry{ 0 };
  std::uint64_t sequence_number{ 0 };
  std::uint8_t datatype{ 0 };
  bool document_exists{ false };
};

// Whether a document exists, with its metadata and without its value. A missing document is an
// answer, not an error: success with `document_exists` false.
struct exists_request : kv_request_fields<false>
{
  using encoded_request_type = protocol::client_request<protocol::get_meta_request_body>;
  using encoded_response_type = protocol::client_response<protocol::get_meta_response_body>;
  using response_type = exists_response;
  // get_meta changes nothing on the server, yet an exists is not sent twice: it gives its callers
  // the outcomes of the requests that are not repeated, an ambiguous timeout once written and
  // canceled for a connection closed under it.
  static constexpr auto traits = kv_request_traits::of(protocol::client_opcode::get_meta, "exists").not_idempotent();

  [[nodiscard]] std::error_code encode_to(encoded_request_type& encoded, mcbp_context&& context) const;
  [[nodiscard]] exists_response make_response(key_value_error_context&& ctx,
                                              const encoded_response_type& encoded) const;
};
} // namespace tarnwick::core::operations
