/*
 * Sends a sub-document lookup to the chosen copies of a document and answers from one shared
 * first_copy_context. Errors found before any send, such as an empty spec list, reach the handler
 * through make_error_response instead.
 */
#include "core/operations/lookup_in_any_replica.hxx"

#include "core/impl/replica_context.hxx"
#include "core/operations/lookup_in_copies.hxx"
#include "core/operations/replica_read_parts.hxx"

namespace tarnwick::core::operations {
lookup_in_any_replica_response
lookup_in_any_replica_request::make_error_response(std::error_code ec) const
{
  return make_lookup_copies_error_response<lookup_in_any_replica_response>(ec, id);
}

void
lookup_in_any_replica_request::execute(const std::shared_ptr<cluster_impl>& core,
                                       utils::movable_function<void(lookup_in_any_replica_response)>&& handler) const
{
  start_lookup_copies(core, *this, std::move(handler), [core, read = *this](auto&& handler, auto&& copies) {
    auto context =
      std::make_shared<impl::first_copy_context<lookup_in_any_replica_response>>(std::move(handler), copies.size());
    look_up_copies(core, read, copies, [context](auto&& response, bool replica) {
      // The initializers are positional and must follow the response's member order; replica comes
      // from the sender, not from the reply.
      context->answer(lookup_in_any_replica_response{
        std::move(response.ctx), response.cas, std::move(response.fields), response.deleted, replica });
    });
  });
}
} // namespace tarnwick::core::operations
