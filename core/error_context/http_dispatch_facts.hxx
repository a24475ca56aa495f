#pragma once

#include "core/error_context/http_error_context.hxx"

#include <utility>

namespace tarnwick::core {
// Moves what the HTTP command family knows of an exchange into a service's own error context,
// whose other fields the service's response decoder fills.
template<typename ServiceContext>
void
move_dispatch_facts(http_error_context&& from, ServiceContext& to)
{
  to.ec = from.ec;
  to.client_context_id = std::move(from.client_context_id);
  to.method = std::move(from.method);
  to.path = std::move(from.path);
  to.http_status = from.http_status;
  to.http_body = std::move(from.http_body);
  to.hostname = std::move(from.hostname);
  to.port = from.port;
  to.last_dispatched_to = std::move(from.last_dispatched_to);
  to.last_dispatched_from = std::move(from.last_dispatched_from);
  to.retry_attempts = from.retry_attempts;
  to.retry_reasons = std::move(from.retry_reasons);
}
} // namespace tarnwick::core
