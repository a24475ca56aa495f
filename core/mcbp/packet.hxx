#pragma once

#include "core/protocol/client_opcode.hxx"
#include "core/protocol/durability_level.hxx"
#include "core/protocol/magic.hxx"
#include "core/protocol/status.hxx"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick::core::mcbp {
// A framing-extras entry that the decoder did not recognise.
struct unsupported_frame
{
  std::uint8_t type{ 0 };
  std::vector<std::byte> data{};
};

// A self-describing key-value frame: every framing-extras entry is a field of its own, and the
// collection id is kept apart from the key.
struct packet
{
  // client_request or client_response; the codec picks the alternative magics itself
  protocol::magic magic{ protocol::magic::client_request };
  protocol::client_opcode opcode{ protocol::client_opcode::invalid };
  std::uint8_t datatype{ 0 };
  // responses only
  protocol::key_value_status_code status{ protocol::key_value_status_code::success };
  // requests only
  std::uint16_t vbucket{ 0 };
  std::uint32_t opaque{ 0 };
  std::uint64_t cas{ 0 };
  std::uint32_t collection_id{ 0 };
  // never holds the collection-id prefix
  std::vector<std::byte> key{};
  std::vector<std::byte> extras{};
  std::vector<std::byte> value{};

  bool barrier_frame{ false };
  std::optional<protocol::durability_level> durability_level_frame{};
  // only sent together with a level
  std::optional<std::chrono::milliseconds> durability_timeout_frame{};
  std::optional<std::uint16_t> stream_id_frame{};
  std::optional<std::vector<std::byte>> open_tracing_frame{};
  std::optional<std::chrono::duration<std::uint64_t, std::micro>> server_duration_frame{};
  std::optional<std::vector<std::byte>> user_impersonation_frame{};
  bool preserve_expiry_frame{ false };
  // response entries 1 and 2, kept as received
  std::optional<std::uint16_t> response_frame_1{};
  std::optional<std::uint16_t> response_frame_2{};
  std::vector<unsupported_frame> unsupported_frames{};
};
} // namespace tarnwick::core::mcbp
