/*
 * Builds the statement that drops an analytics dataset and decodes the reply, turning code 24025
 * into dataset_not_found.
 */
#include "core/operations/management/analytics_dataset_drop.hxx"

#include "core/error_codes.hxx"
#include "core/management/analytics_statement.hxx"

#include <fmt/format.h>

namespace tarnwick::core::operations::management {
using namespace core::management;

request_parts
analytics_dataset_drop_request::parts() const
{
  // Both names end up quoted, so a name that does not fit yields refused_statement() instead of a
  // statement.
  if (!fits_in_backticks({ dataverse_name, dataset_name })) {
    return refused_statement();
  }
  // For dataset d with the flag set, the statement ends in .`d` IF EXISTS.
  return statement_parts(fmt::format("DROP DATASET {}.`{}` {}",
                                     quote_dataverse_name(dataverse_name),
                                     dataset_name,
                                     ignore_if_does_not_exist ? "IF EXISTS" : ""));
}

analytics_dataset_drop_response
analytics_dataset_drop_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return decode_statement_reply<analytics_dataset_drop_response>(
    std::move(ctx), encoded, { { 24025, errc::make_error_code(errc::analytics::dataset_not_found) } });
}
} // namespace tarnwick::core::operations::management
