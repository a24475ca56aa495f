#pragma once

#include "core/error_context/key_value_error_context.hxx"
#include "core/io/mcbp_context.hxx"
#include "core/operations/document_mutation.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_insert.hxx"

#include <system_error>

namespace tarnwick::core::operations {
struct insert_response : mutation_response
{};

// Creates the document; document_exists when it is there.
struct insert_request : document_write_fields
{
  static constexpr auto traits = mutation_traits(protocol::client_opcode::insert, "insert");
  using encoded_request_type = protocol::client_request<protocol::insert_request_body>;
  using encoded_response_type = protocol::client_response<protocol::insert_response_body>;
  using response_type = insert_response;

  std::error_code encode_to(encoded_request_type& encoded, mcbp_context&& context);

  [[nodiscard]] response_type make_response(key_value_error_context&& ctx, const encoded_response_type& encoded) const;
};
} // namespace tarnwick::core::operations
