#pragma once

// Increment and decrement: a change of a counter document, which the server may create.

#include "core/error_context/key_value_error_context.hxx"
#include "core/io/mcbp_context.hxx"
#include "core/mutation_token.hxx"
#include "core/operations/document_mutation.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/client_response.hxx"

#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

namespace tarnwick::core::operations {
// The counter's value after the change, with the CAS and token of the change; all zero on failure.
struct counter_response
{
  key_value_error_context ctx{};
  std::uint64_t content{ 0 };
  std::uint64_t cas{ 0 };
  mutation_token token{};
};

// `Kind` names the operation, its bodies and its response record.
template<typename Kind>
struct counter_request : mutation_request_fields
{
  static constexpr auto traits = mutation_traits(Kind::request_body::opcode, Kind::operation_name);
  using encoded_request_type = protocol::client_request<typename Kind::request_body>;
  using encoded_response_type = protocol::client_response<typename Kind::response_body>;
  using response_type = typename Kind::response;

  // given to a counter the server creates
  std::uint32_t expiry{ 0 };
  std::uint64_t delta{ 0 };
  // the value a missing counter is created with; absent: a missing counter is document_not_found
  std::optional<std::uint64_t> initial_value{};

  std::error_code encode_to(encoded_request_type& encoded, mcbp_context&& /* context */)
  {
    encode_request_header(encoded, *this);
    encoded.body().id(id);
    encoded.body().delta(delta);
    encoded.body().initial_value(initial_value, expiry);
    return {};
  }

  [[nodiscard]] response_type make_response(key_value_error_context&& ctx, const encoded_response_type& encoded) const
  {
    response_type response{};
    response.ctx = std::move(ctx);
    if (!response.ctx.ec()) {
      response.content = encoded.body().content();
    }
    complete_mutation_response(response, encoded, partition);
    return response;
  }
};
} // namespace tarnwick::core::operations
