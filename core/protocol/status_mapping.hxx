#pragma once

#include "core/protocol/client_opcode.hxx"

#include <cstdint>
#include <string>
#include <system_error>

namespace tarnwick::core::protocol {
// The error code of a response status (empty for the statuses that count as success). The opcode
// matters only for the statuses exists, not_started and locked.
[[nodiscard]] std::error_code
map_status_code(client_opcode opcode, std::uint16_t status);

// "7 (not_my_vbucket (0x07))" for a known status, "12 (unknown)" otherwise.
[[nodiscard]] std::string
describe_status(std::uint16_t status);
} // namespace tarnwick::core::protocol
