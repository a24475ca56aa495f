#pragma once

// cluster::execute for the HTTP request types: included by whoever executes one.

#include "core/cluster.hxx"
#include "core/cluster_impl.hxx"
#include "core/error_codes.hxx"
#include "core/error_context/http_error_context.hxx"
#include "core/io/http_command_dispatch.hxx"
#include "core/io/http_session_manager.hxx"

#include <memory>
#include <mutex>
#include <utility>

namespace tarnwick::core {
template<typename Request, typename Handler>
void
cluster_impl::execute(Request request, Handler&& handler)
{
  std::shared_ptr<io::http_session_manager> manager{};
  cluster_credentials credentials{};
  if (!stopped_) {
    const std::scoped_lock lock(state_mutex_);
    manager = session_manager_;
    credentials = origin_.credentials();
  }
  if (!manager) {
    http_error_context ctx{};
    ctx.ec = errc::make_error_code(errc::network::cluster_closed);
    handler(request.make_response(std::move(ctx), typename Request::encoded_response_type{}));
    return;
  }
  manager->execute(std::move(request), std::forward<Handler>(handler), credentials);
}

template<typename Request, typename Handler>
void
cluster::execute(Request request, Handler&& handler) const
{
  impl_->execute(std::move(request), std::forward<Handler>(handler));
}
} // namespace tarnwick::core
