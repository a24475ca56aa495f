/*
 * Appends a diagnostic record for each non-null session to the caller's map under its service
 * type. The busy, idle and pending pools are walked in that order under a single hold of the
 * sessions mutex, so the records describe one consistent moment of the pools.
 */
#include "core/diag/endpoint_diag_info.hxx"
#include "core/io/http_session.hxx"
#include "core/io/http_session_manager.hxx"

namespace tarnwick::core::io {
namespace {
diag::endpoint_diag_info
endpoint_record(const session_diag_info& info)
{
  diag::endpoint_diag_info record{};
  record.type = info.type;
  record.id = info.id;
  record.last_activity = info.last_activity;
  record.remote = info.remote;
  record.local = info.local;
  // the two enumerations share their values
  record.state = static_cast<endpoint_state>(info.state);
  record.bucket = info.bucket;
  record.details = info.details;
  return record;
}
} // namespace

void
http_session_manager::export_diag_info(std::map<service_type, std::vector<diag::endpoint_diag_info>>& result) const
{
  const std::scoped_lock lock(sessions_mutex_);
  for (const auto* pool : { &busy_sessions_, &idle_sessions_, &pending_sessions_ }) {
    for (const auto& [type, sessions] : *pool) {
      for (const auto& session : sessions) {
        // result[type] is reached only past this test, so null entries alone create no key.
        if (session) {
          result[type].push_back(endpoint_record(session->diag_info()));
        }
      }
    }
  }
}
} // namespace tarnwick::core::io
