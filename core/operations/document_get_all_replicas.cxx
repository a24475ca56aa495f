/*
 * Chooses the copies of a document, reads each one and gathers the results in a context shared by
 * the reads' callbacks, which holds the caller's handler.
 */
#include "core/operations/document_get_all_replicas.hxx"

#include "core/impl/make_key_value_error_context.hxx"
#include "core/impl/replica_context.hxx"
#include "core/operations/replica_read_parts.hxx"
#include "core/operations/whole_document_copies.hxx"

namespace tarnwick::core::operations {
get_all_replicas_response
get_all_replicas_request::make_error_response(std::error_code ec) const
{
  get_all_replicas_response response{};
  response.ctx = impl::make_key_value_error_context(ec, id);
  return response;
}

void
get_all_replicas_request::execute(const std::shared_ptr<cluster_impl>& core,
                                  utils::movable_function<void(get_all_replicas_response)>&& handler) const
{
  // The callback owns a copy of the request and a share of the cluster, so neither has to outlive
  // this call elsewhere.
  choose_replica_copies(
    core,
    id,
    read_preference,
    replica_read_checks::origin_first,
    [core, read = *this, handler = std::move(handler)](std::error_code ec,
                                                       std::vector<impl::readable_node> copies) mutable {
      // If choosing the copies fails, no read starts and the handler gets the error directly.
      if (ec) {
        return handler(read.make_error_response(ec));
      }
      using context_type = impl::all_copies_context<get_all_replicas_response, get_all_replicas_response::entry>;
      // The context is told how many answers to expect, so each copy must answer exactly once.
      auto context = std::make_shared<context_type>(std::move(handler), copies.size());
      read_whole_document_copies(core, read.id, read.timeout, copies, [context](auto&& response, bool replica) {
        std::optional<get_all_replicas_response::entry> entry{};
        // A failed copy still answers, with an empty entry and its error, or the count would fall
        // short.
        if (!response.ctx.ec()) {
          entry = get_all_replicas_response::entry{ std::move(response.value), response.cas, response.flags, replica };
        }
        context->answer(std::move(entry), std::move(response.ctx));
      });
    });
}
} // namespace tarnwick::core::operations
