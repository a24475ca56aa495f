#pragma once

#include "core/document_id.hxx"
#include "core/error_context/key_value_error_context.hxx"
#include "core/io/mcbp_context.hxx"
#include "core/io/mcbp_request_contract.hxx"
#include "core/io/retry_context.hxx"
#include "core/operations/kv_request_fields.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_get_and_lock.hxx"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace tarnwick::tracing {
class request_span;
} // namespace tarnwick::tracing

namespace tarnwick::core::operations {
struct get_and_lock_response
{
  key_value_error_context ctx{};
  std::vector<std::byte> value{};
  std::uint64_t cas{ 0 };
  std::uint32_t flags{ 0 };
};

// Reads a document and locks it for `lock_time` seconds (0: the server's default); the reply's CAS
// unlocks it. Not idempotent: a lock taken by a lost reply would make a second attempt fail.
struct get_and_lock_request : kv_request_fields<false>
{
  using encoded_request_type = protocol::client_request<protocol::get_and_lock_request_body>;
  using encoded_response_type = protocol::client_response<protocol::get_and_lock_response_body>;
  using response_type = get_and_lock_response;
  static constexpr auto traits = kv_request_traits::of(protocol::client_opcode::get_and_lock, "get_and_lock");

  std::uint32_t lock_time{ 0 };

  [[nodiscard]] std::error_code encode_to(encoded_request_type& encoded, mcbp_context&& context) const;
  [[nodiscard]] get_and_lock_response make_response(key_value_error_context&& ctx,
                                                    const encoded_response_type& encoded) const;
  // The same from a decoded reply the command no longer needs: its value is moved, not copied.
  [[nodiscard]] get_and_lock_response make_response(key_value_error_context&& ctx,
                                                    encoded_response_type&& encoded) const;
  // The data fields from a decoded reply the command no longer needs, into a record whose context
  // the command has written in place (the same record make_response gives).
  void fill_response(get_and_lock_response& response, encoded_response_type&& encoded) const;
};
} // namespace tarnwick::core::operations
