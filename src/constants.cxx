// The numbers JavaScript compares error codes against and passes as enumeration options.
#include "src/constants.hxx"

#include "core/quellar/error_codes.hxx"
#include "core/quellar/query_options.hxx"
#include "core/retry_reason.hxx"

#include <cstdint>
#include <initializer_list>
#include <set>
#include <utility>

namespace norvik {
namespace {
using Entry = std::pair<const char*, std::int64_t>;

template<typename Enum>
constexpr Entry
entry(const char* name, Enum value)
{
  return { name, static_cast<std::int64_t>(value) };
}

void
exportTable(Napi::Env env, Napi::Object exports, const char* key, std::initializer_list<Entry> entries)
{
  auto table = Napi::Object::New(env);
  std::set<std::int64_t> seen;
  for (const auto& [name, value] : entries) {
    if (!seen.insert(value).second) {
      NAPI_THROW_VOID(Napi::Error::New(env, "duplicate constants during initialization"));
    }
    table.Set(name, Napi::Number::New(env, static_cast<double>(value)));
  }
  exports.Set(key, table);
}
} // namespace

void
exportConstants(Napi::Env env, Napi::Object exports)
{
  using tarnwick::retry_reason;
  namespace quellar = tarnwick::core::quellar;
  exportTable(env,
              exports,
              "retry_reason",
              {
                entry("do_not_retry", retry_reason::do_not_retry),
                entry("unknown", retry_reason::unknown),
                entry("socket_not_available", retry_reason::socket_not_available),
                entry("service_not_available", retry_reason::service_not_available),
                entry("node_not_available", retry_reason::node_not_available),
                entry("key_value_not_my_vbucket", retry_reason::kv_not_my_vbucket),
                entry("key_value_collection_outdated", retry_reason::kv_collection_outdated),
                entry("key_value_error_map_retry_indicated", retry_reason::kv_error_map_retry_indicated),
                entry("key_value_locked", retry_reason::kv_locked),
                entry("key_value_temporary_failure", retry_reason::kv_temporary_failure),
                entry("key_value_sync_write_in_progress", retry_reason::kv_sync_write_in_progress),
                entry("key_value_sync_write_re_commit_in_progress", retry_reason::kv_sync_write_re_commit_in_progress),
                entry("service_response_code_indicated", retry_reason::service_response_code_indicated),
                entry("socket_closed_while_in_flight", retry_reason::socket_closed_while_in_flight),
                entry("circuit_breaker_open", retry_reason::circuit_breaker_open),
                entry("query_prepared_statement_failure", retry_reason::query_prepared_statement_failure),
                entry("query_index_not_found", retry_reason::query_index_not_found),
                entry("analytics_temporary_failure", retry_reason::analytics_temporary_failure),
                entry("search_too_many_requests", retry_reason::search_too_many_requests),
                entry("views_temporary_failure", retry_reason::views_temporary_failure),
                entry("views_no_active_partition", retry_reason::views_no_active_partition),
              });
  exportTable(env,
              exports,
              "quellar_query_scan_consistency",
              {
                entry("not_bounded", quellar::query_scan_consistency::not_bounded),
                entry("request_plus", quellar::query_scan_consistency::request_plus),
              });
  exportTable(env,
              exports,
              "quellar_errc",
              {
                entry("generic", quellar::errc::generic_quellar_error),
                entry("invalid_credential", quellar::errc::invalid_credential),
                entry("timeout", quellar::errc::timeout),
                entry("query_error", quellar::errc::query_error),
              });
  exportTable(env,
              exports,
              "quellar_client_errc",
              {
                entry("canceled", quellar::client_errc::canceled),
                entry("invalid_argument", quellar::client_errc::invalid_argument),
                entry("cluster_closed", quellar::client_errc::cluster_closed),
              });
}
} // namespace norvik
