/*
 * Builds the statement that creates an analytics dataset over a bucket and maps the service's
 * reply to a response record. Names are checked before any text is formatted.
 */
#include "core/operations/management/analytics_dataset_create.hxx"

#include "core/error_codes.hxx"
#include "core/management/analytics_statement.hxx"

#include <fmt/format.h>

namespace tarnwick::core::operations::management {
using namespace core::management;

request_parts
analytics_dataset_create_request::parts() const
{
  if (!fits_in_backticks({ dataverse_name, dataset_name, bucket_name })) {
    return refused_statement();
  }
  // With dataset d, bucket b, condition x = 1 and the flag set, the text after the quoted
  // dataverse name is .`d` ON `b` WHERE x = 1. Unset options leave only extra spaces.
  return statement_parts(fmt::format("CREATE DATASET {} {}.`{}` ON `{}` {}",
                                     ignore_if_exists ? "IF NOT EXISTS" : "",
                                     quote_dataverse_name(dataverse_name),
                                     dataset_name,
                                     bucket_name,
                                     condition ? fmt::format("WHERE {}", *condition) : std::string{}));
}

analytics_dataset_create_response
analytics_dataset_create_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return decode_statement_reply<analytics_dataset_create_response>(
    std::move(ctx),
    encoded,
    { { 24040, errc::make_error_code(errc::analytics::dataset_exists) },
      { 24006, errc::make_error_code(errc::analytics::link_not_found) } });
}
} // namespace tarnwick::core::operations::management
