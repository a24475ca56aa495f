#pragma once

// Append and prepend: bytes added to the stored value, optionally guarded by the document's CAS.

#include "core/error_context/key_value_error_context.hxx"
#include "core/io/mcbp_context.hxx"
#include "core/operations/document_mutation.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/client_response.hxx"

#include <cstddef>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

namespace tarnwick::core::operations {
// `Kind` names the operation, its bodies and its response record.
template<typename Kind>
struct fragment_request : mutation_request_fields
{
  static constexpr auto traits = mutation_traits(Kind::request_body::opcode, Kind::operation_name);
  using encoded_request_type = protocol::client_request<typename Kind::request_body>;
  using encoded_response_type = protocol::client_response<typename Kind::response_body>;
  using response_type = typename Kind::response;

  std::vector<std::byte> value{};
  // 0: unconditional
  std::uint64_t cas{ 0 };

  std::error_code encode_to(encoded_request_type& encoded, mcbp_context&& /* context */)
  {
    encode_request_header(encoded, *this);
    encoded.body().id(id);
    encoded.body().value(value);
    encoded.cas(cas);
    return {};
  }

  [[nodiscard]] response_type make_response(key_value_error_context&& ctx, const encoded_response_type& encoded) const
  {
    return make_mutation_response<response_type>(std::move(ctx), encoded, partition);
  }
};
} // namespace tarnwick::core::operations
