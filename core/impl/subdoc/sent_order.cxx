/*
 * Numbers the specs of a request, adjusts their flags and moves the xattr ones to the front.
 */
#include "core/impl/subdoc/sent_order.hxx"

#include <algorithm>

namespace tarnwick::core::impl::subdoc {
void
order_for_sending(std::vector<command>& specs, bool binary_xattr_granted)
{
  // Positions must be recorded before the partition below, which loses the caller's order.
  for (std::size_t i = 0; i < specs.size(); ++i) {
    specs[i].original_index = i;
    if (!binary_xattr_granted) {
      specs[i].flags = static_cast<std::uint8_t>(specs[i].flags & ~path_flag::binary_value);
    }
  }
  std::stable_partition(
    specs.begin(), specs.end(), [](const command& spec) { return (spec.flags & path_flag::xattr) != 0; });
}
} // namespace tarnwick::core::impl::subdoc
