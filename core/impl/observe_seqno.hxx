#pragma once

#include "core/document_id.hxx"
#include "core/error_context/key_value_error_context.hxx"
#include "core/io/mcbp_context.hxx"
#include "core/io/mcbp_request_contract.hxx"
#include "core/io/retry_context.hxx"
#include "core/operations/kv_request_fields.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_observe_seqno.hxx"

#include <chrono>
#include <cstdint>
#include <optional>
#include <system_error>

namespace tarnwick::core::impl {
// How far one copy of a partition has got. The numbers stay 0 (and the failover fields absent)
// when the request failed; `active` is the request's whatever the outcome.
struct observe_seqno_response
{
  key_value_error_context ctx{};
  bool active{ false };
  std::uint16_t partition{ 0 };
  std::uint64_t partition_uuid{ 0 };
  std::uint64_t last_persisted_seqno{ 0 };
  std::uint64_t current_seqno{ 0 };
  std::optional<std::uint64_t> old_partition_uuid{};
  std::optional<std::uint64_t> last_received_seqno{};
};

// Asks the node of one copy of the document's partition (the id's node index: 0 the active, n the
// n-th replica) for its state of the partition named by `partition_uuid`. Reading only, so it may
// be sent again.
struct observe_seqno_request : operations::kv_request_fields<true>
{
  // it reads a partition's sequence numbers, which no document lock holds back: locked is no
  // reason to wait
  static constexpr auto traits =
    operations::kv_request_traits::of(protocol::client_opcode::observe_seqno, "observe_seqno").fails_when_locked();
  using encoded_request_type = protocol::client_request<protocol::observe_seqno_request_body>;
  using encoded_response_type = protocol::client_response<protocol::observe_seqno_response_body>;
  using response_type = observe_seqno_response;

  bool active{ false };
  std::uint64_t partition_uuid{ 0 };

  std::error_code encode_to(encoded_request_type& encoded, mcbp_context&& context);

  [[nodiscard]] response_type make_response(key_value_error_context&& ctx, const encoded_response_type& encoded) const;
};
} // namespace tarnwick::core::impl
