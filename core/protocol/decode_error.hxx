#pragma once

namespace tarnwick::core::protocol {
// Refuses a frame that its decoder cannot read: throws std::system_error holding the network
// error `protocol_error`.
[[noreturn]] void
throw_protocol_error(const char* what);
} // namespace tarnwick::core::protocol
