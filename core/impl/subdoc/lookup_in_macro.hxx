#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::core::impl::subdoc {
// The server's virtual extended attributes, read as xattr paths.
enum class lookup_in_macro : std::uint8_t
{
  document = 0,
  exptime = 1,
  cas = 2,
  seqno = 3,
  vbucket_uuid = 4,
  last_modified = 5,
  deleted = 6,
  value_bytes = 7,
  revision_id = 8,
  flags = 9,
  vbucket = 10,
};

// The macro's path text. Throws std::system_error (invalid_argument) for a number outside the table.
[[nodiscard]] std::string
to_string(lookup_in_macro macro);

// The macro whose text is exactly `text` (case-sensitive), or nothing.
[[nodiscard]] std::optional<lookup_in_macro>
to_lookup_in_macro(std::string_view text) noexcept;
} // namespace tarnwick::core::impl::subdoc
