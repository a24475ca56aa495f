#include "core/error_codes.hxx"
#include "core/impl/unknown_error_code_message.hxx"

#include <string>

namespace tarnwick::core::impl {
class analytics_error_category : public std::error_category
{
public:
  constexpr analytics_error_category() noexcept = default;

  [[nodiscard]] const char* name() const noexcept override { return "tarnwick.analytics"; }

  [[nodiscard]] std::string message(int ev) const override
  {
    switch (static_cast<errc::analytics>(ev)) {
      case errc::analytics::compilation_failure:
        return "compilation_failure (301)";
      case errc::analytics::job_queue_full:
        return "job_queue_full (302)";
      case errc::analytics::dataset_not_found:
        return "dataset_not_found (303)";
      case errc::analytics::dataverse_not_found:
        return "dataverse_not_found (304)";
      case errc::analytics::dataset_exists:
        return "dataset_exists (305)";
      case errc::analytics::dataverse_exists:
        return "dataverse_exists (306)";
      case errc::analytics::link_not_found:
        return "link_not_found (307)";
      case errc::analytics::link_exists:
        return "link_exists (308)";
    }
    return unknown_error_code_message(name(), ev);
  }
};

namespace {
// Constant-initialised: exists before any code runs and holds no state.
const analytics_error_category analytics_category_instance{};
} // namespace

const std::error_category&
analytics_category() noexcept
{
  return analytics_category_instance;
}
} // namespace tarnwick::core::impl
