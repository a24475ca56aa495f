#pragma once

#include "core/document_id.hxx"
#include "core/error_context/key_value_error_context.hxx"
#include "core/io/mcbp_context.hxx"
#include "core/io/mcbp_request_contract.hxx"
#include "core/io/retry_context.hxx"
#include "core/operations/kv_request_fields.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_unlock.hxx"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>

namespace tarnwick::tracing {
class request_span;
} // namespace tarnwick::tracing

namespace tarnwick::core::operations {
struct unlock_response
{
  key_value_error_context ctx{};
  std::uint64_t cas{ 0 };
};

// Releases the lock of a get_and_lock by its CAS. A locked answer means the CAS is not the lock's:
// it fails at once instead of being retried until the deadline.
struct unlock_request : kv_request_fields<false>
{
  using encoded_request_type = protocol::client_request<protocol::unlock_request_body>;
  using encoded_response_type = protocol::client_response<protocol::unlock_response_body>;
  using response_type = unlock_response;
  // it takes the lock away: a locked document is the answer, not a reason to wait
  static constexpr auto traits = kv_request_traits::of(protocol::client_opcode::unlock, "unlock").fails_when_locked();

  std::uint64_t cas{ 0 };

  [[nodiscard]] std::error_code encode_to(encoded_request_type& encoded, mcbp_context&& context) const;
  [[nodiscard]] unlock_response make_response(key_value_error_context&& ctx,
                                              const encoded_response_type& encoded) const;
};
} // namespace tarnwick::core::operations
