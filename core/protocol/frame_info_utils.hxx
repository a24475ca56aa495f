#pragma once

#include "core/io/mcbp_message.hxx"
#include "core/protocol/durability_level.hxx"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick::core::protocol {
// The duration that the server-duration entry (id 0, 2 bytes) encodes: pow(v, 1.74) / 2 microseconds.
[[nodiscard]] double
decode_server_duration(std::uint16_t encoded) noexcept;

// The server-duration entry among the first `size` bytes of framing extras (one-byte entry
// headers only): the first one, or with `last_wins` the last one; 0 when there is none.
[[nodiscard]] double
scan_server_duration(const std::byte* framing_extras, std::size_t size, bool last_wins = false) noexcept;

// Server duration of a received response; 0 unless it has magic 0x18 and carries the entry.
[[nodiscard]] double
parse_server_duration(const io::mcbp_message& msg);

// Appends the durability requirement entry: 0x13, level, timeout (big-endian) with a timeout,
// otherwise 0x11 and the level.
void
add_durability_frame_info(std::vector<std::byte>& framing_extras,
                          durability_level level,
                          std::optional<std::uint16_t> timeout = {});

// Appends the preserve-expiry entry 0x50.
void
add_preserve_expiry_frame_info(std::vector<std::byte>& framing_extras);
} // namespace tarnwick::core::protocol
