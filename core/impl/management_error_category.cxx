#include "core/error_codes.hxx"
#include "core/impl/unknown_error_code_message.hxx"

#include <string>

namespace tarnwick::core::impl {
class management_error_category : public std::error_category
{
public:
  constexpr management_error_category() noexcept = default;

  [[nodiscard]] const char* name() const noexcept override { return "tarnwick.management"; }

  [[nodiscard]] std::string message(int ev) const override
  {
    switch (static_cast<errc::management>(ev)) {
      case errc::management::collection_exists:
        return "collection_exists (601)";
      case errc::management::scope_exists:
        return "scope_exists (602)";
      case errc::management::user_not_found:
        return "user_not_found (603)";
      case errc::management::group_not_found:
        return "group_not_found (604)";
      case errc::management::bucket_exists:
        return "bucket_exists (605)";
      case errc::management::user_exists:
        return "user_exists (606)";
      case errc::management::bucket_not_flushable:
        return "bucket_not_flushable (607)";
      case errc::management::eventing_function_not_found:
        return "eventing_function_not_found (608)";
      case errc::management::eventing_function_not_deployed:
        return "eventing_function_not_deployed (609)";
      case errc::management::eventing_function_compilation_failure:
        return "eventing_function_compilation_failure (610)";
      case errc::management::eventing_function_identical_keyspace:
        return "eventing_function_identical_keyspace (611)";
      case errc::management::eventing_function_not_bootstrapped:
        return "eventing_function_not_bootstrapped (612)";
      case errc::management::eventing_function_deployed:
        return "eventing_function_deployed (613)";
      case errc::management::eventing_function_paused:
        return "eventing_function_paused (614)";
    }
    return unknown_error_code_message(name(), ev);
  }
};

namespace {
// Constant-initialised: exists before any code runs and holds no state.
const management_error_category management_category_instance{};
} // namespace

const std::error_category&
management_category() noexcept
{
  return management_category_instance;
}
} // namespace tarnwick::core::impl
