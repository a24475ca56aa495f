#pragma once

// The paths of a projected read and the two routines that rebuild a partial document from them:
// the lookup of a path in a whole document and the insert of a value at a path. A path is names
// joined by '.', each optionally followed by array steps "[n]"; there is no quoting, so '.', '['
// and ']' never belong to a name.

#include "core/utils/json.hxx"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

namespace tarnwick::core::impl {
struct projection_step
{
  // a member name, or an array index when `is_index`
  bool is_index{ false };
  std::string name{};
  std::int64_t index{ 0 };
};

using projection_path = std::vector<projection_step>;

// The highest index an insert that keeps array positions pads an array up to; a path asking for
// more is refused rather than allocating a document far beyond any the server stores.
inline constexpr std::int64_t max_preserved_array_index{ 1 << 20 };

// Splits a path into its steps. `invalid_argument` for an empty path or segment ("a..b", "a.",
// "[0]"), unbalanced brackets ("a[0", "a]", "a[[0]]"), an index that is not a signed decimal
// number, or anything but '.', '[' or the end after ']'.
[[nodiscard]] tl::expected<projection_path, std::error_code>
parse_projection_path(std::string_view path);

// A copy of the value at `path` in `document`, or nothing when a step does not lead anywhere: a
// name in something that is not an object or lacks it, an index in something that is not an
// array or outside it. Index -1 is the last element.
[[nodiscard]] std::optional<utils::json::value>
lookup_projection(const utils::json::value& document, const projection_path& path);

// Puts `value` at `path` inside `target` (an object), creating the objects and arrays on the
// way. An array step appends a new element, or with `preserve_array_indexes` and an index of 0 or
// more places it at that index, padding with nulls. `path_mismatch` when a step meets a value of
// another kind than it needs; `invalid_argument` for an index above max_preserved_array_index that
// would be kept.
[[nodiscard]] std::error_code
insert_projection(utils::json::value& target,
                  const projection_path& path,
                  utils::json::value value,
                  bool preserve_array_indexes);
} // namespace tarnwick::core::impl
