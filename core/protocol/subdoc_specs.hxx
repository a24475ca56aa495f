#pragma once

#include "core/impl/subdoc/command.hxx"
#include "core/protocol/status.hxx"

#include <cstddef>
#include <cstdint>
#include <system_error>
#include <vector>

namespace tarnwick::core::protocol {
// The most paths one multi-path request carries; a reply with more entries is not a reply to it.
inline constexpr std::size_t max_subdoc_specs{ 16 };

// The longest value a node sends for one path (20 MiB, its document limit); a longer one is not
// read, so that a hostile length cannot make the client allocate it.
inline constexpr std::uint32_t max_subdoc_value_length{ 0x1400000 };

// Writes the specs as a multi-path request value: per path its opcode, flags, 16-bit path length,
// with `with_values` 32-bit value length, then the path (and the value). Gives `invalid_argument`
// and writes nothing for no specs, more than max_subdoc_specs, or a path or value too long for
// its length field.
[[nodiscard]] std::error_code
encode_subdoc_specs(const std::vector<impl::subdoc::command>& specs, bool with_values, std::vector<std::byte>& out);

// Whether a reply status carries per-path entries: success, multi-path failure and their
// deleted-document forms.
[[nodiscard]] bool
is_multi_path_status(std::uint16_t status) noexcept;

// Whether a multi-path reply status says the document is a tombstone.
[[nodiscard]] bool
is_deleted_document_status(key_value_status_code status) noexcept;
} // namespace tarnwick::core::protocol
