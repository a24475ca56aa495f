/*
 * Gives view error codes their std::error_category, with fixed texts for the two known values and
 * the shared fallback for others.
 */
#include "core/error_codes.hxx"
#include "core/impl/unknown_error_code_message.hxx"

#include <string>

namespace tarnwick::core::impl {
class view_error_category : public std::error_category
{
public:
  constexpr view_error_category() noexcept = default;

  [[nodiscard]] const char* name() const noexcept override { return "tarnwick.view"; }

  // Returns a new string on each call and changes no state, so the shared instance can serve
  // concurrent callers.
  [[nodiscard]] std::string message(int ev) const override
  {
    switch (static_cast<errc::view>(ev)) {
      case errc::view::view_not_found:
        return "view_not_found (501)";
      case errc::view::design_document_not_found:
        return "design_document_not_found (502)";
    }
    return unknown_error_code_message(name(), ev);
  }
};

namespace {
// Constant-initialised: exists before any code runs and holds no state.
const view_error_category view_category_instance{};
} // namespace

// Use this accessor when making a view error_code, since equality depends on the category's
// address.
const std::error_category&
view_category() noexcept
{
  return view_category_instance;
}
} // namespace tarnwick::core::impl
