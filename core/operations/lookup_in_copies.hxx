#pragma once

// Sends one lookup per chosen copy: the lookup-in for the active copy, the replica-read lookup
// for each replica. Private to the sub-document replica reads' sources.

#include "core/cluster_execute.hxx"
#include "core/error_codes.hxx"
#include "core/impl/lookup_in_replica.hxx"
#include "core/impl/make_key_value_error_context.hxx"
#include "core/impl/replica_selection.hxx"
#include "core/operations/document_lookup_in.hxx"
#include "core/operations/replica_read_parts.hxx"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick::core::operations {
// The read's own answer to an error found before any copy was asked: the code in a context of
// the document, nothing else.
template<typename Response>
[[nodiscard]] Response
make_lookup_copies_error_response(std::error_code ec, const document_id& id)
{
  Response response{};
  response.ctx = impl::make_subdocument_error_context(impl::make_key_value_error_context(ec, id), ec, {}, {}, false);
  return response;
}

// `on_answer(response, replica)` is copied into every request and called once by each, with a
// lookup_in_response or an impl::lookup_in_replica_response.
template<typename Read, typename OnAnswer>
void
look_up_copies(const std::shared_ptr<cluster_impl>& core,
               const Read& read,
               const std::vector<impl::readable_node>& copies,
               const OnAnswer& on_answer)
{
  for (const auto& copy : copies) {
    if (copy.is_replica) {
      impl::lookup_in_replica_request request{};
      request.id = read.id;
      request.id.node_index(copy.index);
      request.specs = read.specs;
      request.timeout = read.timeout;
      request.parent_span = read.parent_span;
      core->execute(std::move(request), [on_answer](impl::lookup_in_replica_response&& response) mutable {
        on_answer(std::move(response), true);
      });
    } else {
      lookup_in_request request{};
      request.id = read.id;
      request.specs = read.specs;
      request.timeout = read.timeout;
      core->execute(std::move(request),
                    [on_answer](lookup_in_response&& response) mutable { on_answer(std::move(response), false); });
    }
  }
}

// The copies to ask, then `send(copies)`; or the read's error answer. An empty spec list is
// reported only once everything else is in order.
template<typename Read, typename Handler, typename Send>
void
start_lookup_copies(const std::shared_ptr<cluster_impl>& core, const Read& read, Handler&& handler, Send&& send)
{
  choose_replica_copies(
    core,
    read.id,
    read.read_preference,
    replica_read_checks::copies_first,
    [read, handler = std::forward<Handler>(handler), send = std::forward<Send>(send)](
      std::error_code ec, std::vector<impl::readable_node> copies) mutable {
      if (!ec && read.specs.empty()) {
        ec = errc::make_error_code(errc::common::invalid_argument);
      }
      if (ec) {
        return handler(read.make_error_response(ec));
      }
      send(std::move(handler), std::move(copies));
    },
    true);
}
} // namespace tarnwick::core::operations
