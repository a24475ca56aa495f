#pragma once

#include "core/document_id.hxx"

#include <cstddef>
#include <vector>

namespace tarnwick::bench {
// Request frames as the client encodes them, opaque 0, for the bare loops to send.
[[nodiscard]] std::vector<std::byte>
noop_frame();

// A GET of `id`; its key carries the collection uid when `id` has one.
[[nodiscard]] std::vector<std::byte>
get_frame(const core::document_id& id);
} // namespace tarnwick::bench
