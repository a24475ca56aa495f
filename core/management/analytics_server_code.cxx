#include "core/management/analytics_server_code.hxx"

#include "core/error_codes.hxx"
#include "core/operations/service_reply.hxx"

namespace tarnwick::core::management {
std::optional<std::error_code>
analytics_error_from_code(std::uint64_t code)
{
  if (code == 0) {
    return std::nullopt;
  }
  using errc::analytics;
  using errc::common;
  // exact codes before the range that holds them
  static const operations::ranked_code table[] = {
    { 21002, 21002, errc::make_error_code(common::unambiguous_timeout) },
    { 23007, 23007, errc::make_error_code(analytics::job_queue_full) },
    { 24006, 24006, errc::make_error_code(analytics::link_not_found) },
    { 24025, 24025, errc::make_error_code(analytics::dataset_not_found) },
    { 24044, 24045, errc::make_error_code(analytics::dataset_not_found) },
    { 24034, 24034, errc::make_error_code(analytics::dataverse_not_found) },
    { 24039, 24039, errc::make_error_code(analytics::dataverse_exists) },
    { 24040, 24040, errc::make_error_code(analytics::dataset_exists) },
    { 24047, 24047, errc::make_error_code(common::index_not_found) },
    { 24048, 24048, errc::make_error_code(common::index_exists) },
    { 24055, 24055, errc::make_error_code(analytics::link_exists) },
    { 24000, 24999, errc::make_error_code(analytics::compilation_failure) },
  };
  return operations::rank_service_code(table, code).value_or(errc::make_error_code(common::internal_server_failure));
}
} // namespace tarnwick::core::management
