#include "core/operations/management/analytics_index_create.hxx"

#include "core/error_codes.hxx"
#include "core/management/analytics_index.hxx"
#include "core/management/analytics_statement.hxx"

#include <fmt/format.h>

namespace tarnwick::core::operations::management {
using namespace core::management;

request_parts
analytics_index_create_request::parts() const
{
  const auto field_list = analytics::index_field_list(fields);
  if (!field_list || !fits_in_backticks({ index_name, dataverse_name, dataset_name })) {
    return refused_statement();
  }
  return statement_parts(fmt::format("CREATE INDEX `{}` {} ON {}.`{}` ({})",
                                     index_name,
                                     ignore_if_exists ? "IF NOT EXISTS" : "",
                                     quote_dataverse_name(dataverse_name),
                                     dataset_name,
                                     *field_list));
}

analytics_index_create_response
analytics_index_create_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return decode_statement_reply<analytics_index_create_response>(
    std::move(ctx),
    encoded,
    { { 24048, errc::make_error_code(errc::common::index_exists) },
      { 24025, errc::make_error_code(errc::analytics::dataset_not_found) },
      { 24006, errc::make_error_code(errc::analytics::link_not_found) } });
}
} // namespace tarnwick::core::operations::management
