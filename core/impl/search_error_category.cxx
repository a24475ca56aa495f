/*
 * Gives search error codes their std::error_category, with a name and a text per known value,
 * through one shared instance.
 */
#include "core/error_codes.hxx"
#include "core/impl/unknown_error_code_message.hxx"

#include <string>

namespace tarnwick::core::impl {
class search_error_category : public std::error_category
{
public:
  constexpr search_error_category() noexcept = default;

  [[nodiscard]] const char* name() const noexcept override { return "tarnwick.search"; }

  [[nodiscard]] std::string message(int ev) const override
  {
    // An error_code can carry any int, so a value may match no case and fall through to the
    // generic text.
    switch (static_cast<errc::search>(ev)) {
      case errc::search::index_not_ready:
        return "index_not_ready (401)";
      case errc::search::consistency_mismatch:
        return "consistency_mismatch (402)";
    }
    return unknown_error_code_message(name(), ev);
  }
};

namespace {
// Constant-initialised: exists before any code runs and holds no state.
const search_error_category search_category_instance{};
} // namespace

// Categories compare by address, so codes must refer to this one instance to compare equal.
const std::error_category&
search_category() noexcept
{
  return search_category_instance;
}
} // namespace tarnwick::core::impl
