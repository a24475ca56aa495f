#pragma once

#include "core/document_id.hxx"
#include "core/error_context/key_value_error_context.hxx"
#include "core/io/mcbp_context.hxx"
#include "core/io/mcbp_request_contract.hxx"
#include "core/io/retry_context.hxx"
#include "core/operations/kv_request_fields.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_lookup_in.hxx"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick::tracing {
class request_span;
} // namespace tarnwick::tracing

namespace tarnwick::core::operations {
struct get_projected_response
{
  key_value_error_context ctx{};
  // JSON: the projected paths only, or the whole document as stored when none were asked for
  std::vector<std::byte> value{};
  std::uint64_t cas{ 0 };
  std::uint32_t flags{ 0 };
  std::optional<std::uint32_t> expiry{};
};

// Reads a document, or some of its paths, with its flags and on request its expiry, in one
// lookup; more paths than fit one lookup read the whole document and are projected here.
struct get_projected_request : kv_request_fields<true>
{
  using encoded_request_type = protocol::client_request<protocol::lookup_in_request_body>;
  using encoded_response_type = protocol::client_response<protocol::lookup_in_response_body>;
  using response_type = get_projected_response;
  // its latencies are filed with the whole-document get's
  static constexpr auto traits = kv_request_traits::of(protocol::client_opcode::subdoc_multi_lookup, "get");

  std::vector<std::string> projections{};
  bool with_expiry{ false };
  // the paths the last encoding sent, empty when it read the whole document
  std::vector<std::string> effective_projections{};
  bool preserve_array_indexes{ false };

  // `invalid_argument` for a malformed projection path; nothing is sent then.
  [[nodiscard]] std::error_code encode_to(encoded_request_type& encoded, mcbp_context&& context);
  [[nodiscard]] get_projected_response make_response(key_value_error_context&& ctx,
                                                     const encoded_response_type& encoded) const;
};
} // namespace tarnwick::core::operations
