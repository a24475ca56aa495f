#pragma once

#include "core/impl/subdoc/command.hxx"

#include <algorithm>
#include <vector>

namespace tarnwick::core::impl::subdoc {
// One empty result per requested path, in sent order, carrying its path, position and opcode.
template<typename Field>
[[nodiscard]] std::vector<Field>
fields_for(const std::vector<command>& sent_specs)
{
  std::vector<Field> fields;
  fields.reserve(sent_specs.size());
  for (const auto& spec : sent_specs) {
    Field field{};
    field.path = spec.path;
    field.original_index = spec.original_index;
    field.opcode = spec.opcode;
    fields.push_back(std::move(field));
  }
  return fields;
}

// Puts results back in the caller's order; the positions are 0 to n-1, so this is exact.
template<typename Field>
void
restore_callers_order(std::vector<Field>& fields)
{
  std::stable_sort(
    fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.original_index < b.original_index; });
}
} // namespace tarnwick::core::impl::subdoc
