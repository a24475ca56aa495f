#pragma once

// A mutation with client-side durability: the mutation runs as it is, and its success is
// answered only once the observe poll has seen it persisted and replicated as asked. The caller
// gets the mutation's own response, its error replaced by the poll's when the poll failed.

#include "core/impl/observe_poll.hxx"
#include "core/legacy_durability.hxx"

#include <memory>
#include <utility>

namespace tarnwick::core::operations {
template<typename Request>
struct with_legacy_durability
{
  using response_type = typename Request::response_type;

  Request request;
  core::persist_to persist_to{ core::persist_to::none };
  core::replicate_to replicate_to{ core::replicate_to::none };

  // `Cluster` as for impl::initiate_observe_poll, and able to execute `Request`.
  template<typename Cluster, typename Handler>
  void execute(Cluster cluster, Handler&& handler)
  {
    if (persist_to == core::persist_to::none && replicate_to == core::replicate_to::none) {
      // nothing to poll for: the mutation's answer is the answer
      return cluster.execute(std::move(request), std::forward<Handler>(handler));
    }
    auto id = request.id;
    const auto timeout = request.timeout;
    cluster.execute(std::move(request),
                    [cluster,
                     id = std::move(id),
                     timeout,
                     persistence = persist_to,
                     replication = replicate_to,
                     handler = std::forward<Handler>(handler)](response_type&& response) mutable {
                      if (response.ctx.ec()) {
                        return handler(std::move(response));
                      }
                      auto token = response.token;
                      impl::initiate_observe_poll(
                        cluster,
                        std::move(id),
                        std::move(token),
                        timeout,
                        persistence,
                        replication,
                        [response = std::move(response), handler = std::move(handler)](std::error_code ec) mutable {
                          if (ec) {
                            response.ctx.override_ec(ec);
                          }
                          handler(std::move(response));
                        });
                    });
  }
};
} // namespace tarnwick::core::operations
