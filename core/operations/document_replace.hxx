/*
 * Describes the overwrite of a document that must already exist. The key, content and expiry
 * settings come from document_write_fields, while the CAS guard and the choice to keep the stored
 * expiry are added here. encode_to fills the request frame from the record, and make_response
 * later combines the error context with the decoded reply.
 */
#pragma once

#include "core/error_context/key_value_error_context.hxx"
#include "core/io/mcbp_context.hxx"
#include "core/operations/document_mutation.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_replace.hxx"

#include <cstdint>
#include <system_error>

namespace tarnwick::core::operations {
struct replace_response : mutation_response
{};

// Overwrites an existing document.
struct replace_request : document_write_fields
{
  static constexpr auto traits = mutation_traits(protocol::client_opcode::replace, "replace");
  using encoded_request_type = protocol::client_request<protocol::replace_request_body>;
  using encoded_response_type = protocol::client_response<protocol::replace_response_body>;
  using response_type = replace_response;

  // 0: unconditional
  std::uint64_t cas{ 0 };
  // keep the document's current expiry instead of `expiry`
  bool preserve_expiry{ false };

  std::error_code encode_to(encoded_request_type& encoded, mcbp_context&& context);

  [[nodiscard]] response_type make_response(key_value_error_context&& ctx, const encoded_response_type& encoded) const;
};
} // namespace tarnwick::core::operations
