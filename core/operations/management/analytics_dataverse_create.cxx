/*
 * Builds the statement that creates a dataverse and decodes the reply, with code 24039 becoming
 * dataverse_exists.
 */
#include "core/operations/management/analytics_dataverse_create.hxx"

#include "core/error_codes.hxx"
#include "core/management/analytics_statement.hxx"

#include <fmt/format.h>

namespace tarnwick::core::operations::management {
using namespace core::management;

request_parts
analytics_dataverse_create_request::parts() const
{
  if (!fits_in_backticks({ dataverse_name })) {
    return refused_statement();
  }
  // The name needs no backticks in the format string because quote_dataverse_name supplies the
  // quoting; IF NOT EXISTS follows the name here, unlike in the dataset statement.
  return statement_parts(fmt::format(
    "CREATE DATAVERSE {} {}", quote_dataverse_name(dataverse_name), ignore_if_exists ? "IF NOT EXISTS" : ""));
}

analytics_dataverse_create_response
analytics_dataverse_create_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return decode_statement_reply<analytics_dataverse_create_response>(
    std::move(ctx), encoded, { { 24039, errc::make_error_code(errc::analytics::dataverse_exists) } });
}
} // namespace tarnwick::core::operations::management
