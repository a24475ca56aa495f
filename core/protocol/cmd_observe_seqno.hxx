#pragma once

#include "core/protocol/client_opcode.hxx"
#include "core/protocol/request_body.hxx"
#include "core/protocol/response_frame.hxx"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarnwick::core::protocol {
// OBSERVE_SEQNO: how far one node's copy of a partition has got. No key: the partition travels
// in the header; the value is the partition uuid the caller knows.
class observe_seqno_request_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::observe_seqno };

  void partition_uuid(std::uint64_t uuid) noexcept;

  [[nodiscard]] request_body_parts prepare() const noexcept { return { {}, {}, {}, { value_.data(), value_.size() } }; }

private:
  std::array<std::byte, 8> value_{};
};

// The node's state of the partition. A copy that has seen a failover since the uuid the request
// named answers the long form, with the uuid it had and the last sequence number it received then.
class observe_seqno_response_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::observe_seqno };

  // Reads nothing from a failure. Throws std::system_error with `protocol_error` for a success
  // whose value is shorter than its format.
  bool parse(const response_frame& frame);

  [[nodiscard]] std::uint16_t partition() const noexcept { return partition_; }
  [[nodiscard]] std::uint64_t partition_uuid() const noexcept { return partition_uuid_; }
  [[nodiscard]] std::uint64_t last_persisted_seqno() const noexcept { return last_persisted_seqno_; }
  [[nodiscard]] std::uint64_t current_seqno() const noexcept { return current_seqno_; }
  [[nodiscard]] const std::optional<std::uint64_t>& old_partition_uuid() const noexcept { return old_partition_uuid_; }
  [[nodiscard]] const std::optional<std::uint64_t>& last_received_seqno() const noexcept
  {
    return last_received_seqno_;
  }

private:
  std::uint16_t partition_{ 0 };
  std::uint64_t partition_uuid_{ 0 };
  std::uint64_t last_persisted_seqno_{ 0 };
  std::uint64_t current_seqno_{ 0 };
  std::optional<std::uint64_t> old_partition_uuid_{};
  std::optional<std::uint64_t> last_received_seqno_{};
};
} // namespace tarnwick::core::protocol
