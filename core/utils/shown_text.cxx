#include "core/utils/shown_text.hxx"

#include <fmt/core.h>

#include <algorithm>

namespace tarnwick::core::utils {
std::string
shown_text(std::string_view text, std::size_t longest)
{
  if (text.size() <= longest) {
    return std::string{ text };
  }
  // never more than the bound itself; the text is longer than that, so the cut lies inside it
  std::size_t cut = std::min(shown_text_start, longest);
  // back to the start of the sequence the cut falls in: a valid one has at most three bytes after
  // its first
  for (int step = 0; step < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0U) == 0x80U; ++step) {
    --cut;
  }
  return fmt::format("{}… ({} bytes)", text.substr(0, cut), text.size());
}
} // namespace tarnwick::core::utils
