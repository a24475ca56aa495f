#pragma once

#include "core/protocol/key_value_extended_error_info.hxx"

#include <cstddef>

namespace tarnwick::core::protocol {
// Reads {"error": {"ref": .., "context": ..}} from a response value. True when the value is a JSON
// object whose "error" member is an object; the output is left untouched otherwise.
bool
parse_extended_error_info(const std::byte* value, std::size_t size, key_value_extended_error_info& info);
} // namespace tarnwick::core::protocol
