/*
 * Describes a request that changes a document's expiry and is answered with a CAS but no value.
 * Key, partition, opaque, timeout and retries come from kv_request_fields; the false argument must
 * agree with the traits row, which the request contract checks.
 */
#pragma once

#include "core/document_id.hxx"
#include "core/error_context/key_value_error_context.hxx"
#include "core/io/mcbp_context.hxx"
#include "core/io/mcbp_request_contract.hxx"
#include "core/io/retry_context.hxx"
#include "core/operations/kv_request_fields.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_touch.hxx"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>

namespace tarnwick::tracing {
class request_span;
} // namespace tarnwick::tracing

namespace tarnwick::core::operations {
struct touch_response
{
  key_value_error_context ctx{};
  // Stays 0 when ctx holds an error, so check ctx before using it.
  std::uint64_t cas{ 0 };
};

// Sets a document's expiry without reading it.
struct touch_request : kv_request_fields<false>
{
  using encoded_request_type = protocol::client_request<protocol::touch_request_body>;
  using encoded_response_type = protocol::client_response<protocol::touch_response_body>;
  using response_type = touch_response;
  static constexpr auto traits = kv_request_traits::of(protocol::client_opcode::touch, "touch");

  // Goes into the request body unchanged; encode_to does no conversion.
  std::uint32_t expiry{ 0 };

  [[nodiscard]] std::error_code encode_to(encoded_request_type& encoded, mcbp_context&& context) const;
  [[nodiscard]] touch_response make_response(key_value_error_context&& ctx, const encoded_response_type& encoded) const;
};
} // namespace tarnwick::core::operations
