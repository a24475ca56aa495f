/*
 * Gives query error codes their category, so that a std::error_code can carry them with a name and
 * a message, and hands out the one instance of it.
 */
#include "core/error_codes.hxx"
#include "core/impl/unknown_error_code_message.hxx"

#include <string>

namespace tarnwick::core::impl {
class query_error_category : public std::error_category
{
public:
  constexpr query_error_category() noexcept = default;

  [[nodiscard]] const char* name() const noexcept override { return "tarnwick.query"; }

  [[nodiscard]] std::string message(int ev) const override
  {
    switch (static_cast<errc::query>(ev)) {
      case errc::query::planning_failure:
        return "planning_failure (201)";
      case errc::query::index_failure:
        return "index_failure (202)";
      case errc::query::prepared_statement_failure:
        return "prepared_statement_failure (203)";
      case errc::query::dml_failure:
        return "dml_failure (204)";
    }
    // Reached only by a number that matches none of the cases, since each of them returns.
    return unknown_error_code_message(name(), ev);
  }
};

namespace {
// Constant-initialised: exists before any code runs and holds no state.
const query_error_category query_category_instance{};
} // namespace

// Error categories compare by address, so callers must all get this same object for equal codes to
// compare equal.
const std::error_category&
query_category() noexcept
{
  return query_category_instance;
}
} // namespace tarnwick::core::impl
