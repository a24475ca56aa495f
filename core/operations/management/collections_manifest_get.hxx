/*
 * Ties together the request and response of a manifest read over the key-value protocol. The
 * aliases name the frame types that encode_to fills and make_response reads, and the traits bind
 * the opcode to the operation's name. An error can come from the context passed in or from a body
 * that fails to parse, and both end up in the response's ctx.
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
#include "core/protocol/cmd_get_collections_manifest.hxx"
#include "core/topology/collections_manifest.hxx"

#include <chrono>
#include <cstdint>
#include <optional>
#include <system_error>

namespace tarnwick::core::operations::management {
struct collections_manifest_get_response
{
  // To be checked before the manifest is used: after an error the manifest is left
  // default-constructed, which by itself does not tell that anything failed.
  key_value_error_context ctx{};
  topology::collections_manifest manifest{};
};

// The collections manifest of the bucket that `id` names, from one of its key-value nodes. A
// manifest that does not parse is a parsing_failure, never an empty success.
struct collections_manifest_get_request : kv_request_fields<true>
{
  using encoded_request_type = protocol::client_request<protocol::get_collections_manifest_request_body>;
  using encoded_response_type = protocol::client_response<protocol::get_collections_manifest_response_body>;
  using response_type = collections_manifest_get_response;
  static constexpr auto traits =
    kv_request_traits::of(protocol::client_opcode::get_collections_manifest, "get_collection_manifest");

  // Returns no error whatever the request holds, and ignores the context.
  [[nodiscard]] std::error_code encode_to(encoded_request_type& encoded, mcbp_context&& context) const;
  [[nodiscard]] collections_manifest_get_response make_response(key_value_error_context&& ctx,
                                                                const encoded_response_type& encoded) const;
};
} // namespace tarnwick::core::operations::management
