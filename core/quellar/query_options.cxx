/*
 * Refuses a backtick in either name before build_query_body quotes them. Each name is checked even
 * when the other is absent and neither would be sent; an absent or empty name passes.
 */
#include "core/quellar/query_options.hxx"

#include "core/quellar/error_codes.hxx"

namespace tarnwick::core::quellar {
namespace {
bool
holds_backtick(const std::optional<std::string>& name)
{
  return name && name->find('`') != std::string::npos;
}
} // namespace

error
validate_query_context_names(const query_options& options)
{
  if (holds_backtick(options.database_name)) {
    return error{ client_errc::invalid_argument, "The database name must not contain a backtick (`)." };
  }
  if (holds_backtick(options.scope_name)) {
    return error{ client_errc::invalid_argument, "The scope name must not contain a backtick (`)." };
  }
  return {};
}
} // namespace tarnwick::core::quellar
