#pragma once

// The answer of the management service to a change of a bucket's scopes or collections: the new
// manifest's "uid", a text of hexadecimal digits.

#include "core/utils/json.hxx"

#include <cstdint>

namespace tarnwick::core::management {
// Throws reply_shape_error unless the reply is an object whose "uid" is a text of hexadecimal
// digits only, of a value within 64 bits.
[[nodiscard]] std::uint64_t
read_manifest_uid(const utils::json::value& reply);
} // namespace tarnwick::core::management
