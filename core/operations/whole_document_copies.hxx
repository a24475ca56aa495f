#pragma once

// Sends one whole-document read per chosen copy: a get for the active copy, a get_replica for each
// replica. Private to the replica reads' sources (it pulls in the command template).

#include "core/cluster_execute.hxx"
#include "core/impl/get_replica.hxx"
#include "core/impl/replica_selection.hxx"
#include "core/operations/document_get.hxx"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick::core::operations {
// `on_answer(response, replica)` is copied into every request and called once by each, with a
// get_response or an impl::get_replica_response.
template<typename OnAnswer>
void
read_whole_document_copies(const std::shared_ptr<cluster_impl>& core,
                           const document_id& id,
                           std::optional<std::chrono::milliseconds> timeout,
                           const std::vector<impl::readable_node>& copies,
                           const OnAnswer& on_answer)
{
  for (const auto& copy : copies) {
    if (copy.is_replica) {
      impl::get_replica_request request{};
      request.id = id;
      request.id.node_index(copy.index);
      request.timeout = timeout;
      core->execute(std::move(request), [on_answer](impl::get_replica_response&& response) mutable {
        on_answer(std::move(response), true);
      });
    } else {
      get_request request{};
      request.id = id;
      request.timeout = timeout;
      core->execute(std::move(request),
                    [on_answer](get_response&& response) mutable { on_answer(std::move(response), false); });
    }
  }
}
} // namespace tarnwick::core::operations
