#pragma once

#include "core/document_id.hxx"
#include "core/error_context/key_value_error_context.hxx"
#include "core/io/mcbp_context.hxx"
#include "core/io/mcbp_request_contract.hxx"
#include "core/io/retry_context.hxx"
#include "core/operations/kv_request_fields.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_get_replica.hxx"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

namespace tarnwick::core::impl {
struct get_replica_response
{
  key_value_error_context ctx{};
  std::vector<std::byte> value{};
  std::uint64_t cas{ 0 };
  std::uint32_t flags{ 0 };
};

// Reads the whole document from one replica: the id's node index picks the column of the
// partition's row (1 the first replica), and so the node that answers from its copy.
struct get_replica_request : operations::kv_request_fields<true>
{
  using encoded_request_type = protocol::client_request<protocol::get_replica_request_body>;
  using encoded_response_type = protocol::client_response<protocol::get_replica_response_body>;
  using response_type = get_replica_response;
  static constexpr auto traits = operations::kv_request_traits::of(protocol::client_opcode::get_replica, "get_replica");

  [[nodiscard]] std::error_code encode_to(encoded_request_type& encoded, mcbp_context&& context) const;
  [[nodiscard]] get_replica_response make_response(key_value_error_context&& ctx,
                                                   const encoded_response_type& encoded) const;
};
} // namespace tarnwick::core::impl
