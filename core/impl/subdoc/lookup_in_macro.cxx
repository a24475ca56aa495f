/*
 * Translates between lookup macros and their path texts with one table serving both directions.
 * The enumerator's number is the table index, so the table's order and the enum's numbers must
 * change together.
 */
#include "core/impl/subdoc/lookup_in_macro.hxx"

#include "core/error_codes.hxx"

#include <array>
#include <system_error>

namespace tarnwick::core::impl::subdoc {
namespace {
// indexed by the macro's number
constexpr std::array<std::string_view, 11> macro_texts{
  "$document",
  "$document.exptime",
  "$document.CAS",
  "$document.seqno",
  "$document.vbucket_uuid",
  "$document.last_modified",
  "$document.deleted",
  "$document.value_bytes",
  "$document.revision_id",
  "$document.flags",
  "$vbucket",
};
} // namespace

std::string
to_string(lookup_in_macro macro)
{
  const auto number = static_cast<std::size_t>(macro);
  // The enum's underlying type can hold values up to 255, but the table ends at index 10.
  if (number >= macro_texts.size()) {
    throw std::system_error(errc::common::invalid_argument, "Unexpected lookup_in macro: " + std::to_string(number));
  }
  return std::string{ macro_texts[number] };
}

// Scans the table and turns the matching index back into the enumerator: "$document.CAS" sits at 2
// and gives cas, while "$document.cas" gives nothing.
std::optional<lookup_in_macro>
to_lookup_in_macro(std::string_view text) noexcept
{
  for (std::size_t i = 0; i < macro_texts.size(); ++i) {
    if (macro_texts[i] == text) {
      return static_cast<lookup_in_macro>(i);
    }
  }
  return {};
}
} // namespace tarnwick::core::impl::subdoc
