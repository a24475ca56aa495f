/*
 * Describes a document delete: the record a caller fills in, the protocol bodies it is encoded to
 * and decoded from, and the response it yields. The key and header fields come from
 * mutation_request_fields, so only the CAS is added here. encode_to runs before the send and
 * make_response after the reply, both on the same record.
 */
#pragma once

#include "core/error_context/key_value_error_context.hxx"
#include "core/io/mcbp_context.hxx"
#include "core/operations/document_mutation.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_remove.hxx"

#include <cstdint>
#include <system_error>

namespace tarnwick::core::operations {
struct remove_response : mutation_response
{};

// Deletes the document.
struct remove_request : mutation_request_fields
{
  static constexpr auto traits = mutation_traits(protocol::client_opcode::remove, "remove");
  using encoded_request_type = protocol::client_request<protocol::remove_request_body>;
  using encoded_response_type = protocol::client_response<protocol::remove_response_body>;
  using response_type = remove_response;

  // 0: unconditional
  std::uint64_t cas{ 0 };

  std::error_code encode_to(encoded_request_type& encoded, mcbp_context&& context);

  [[nodiscard]] response_type make_response(key_value_error_context&& ctx, const encoded_response_type& encoded) const;
};
} // namespace tarnwick::core::operations
