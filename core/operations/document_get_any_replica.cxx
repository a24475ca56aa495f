/*
 * Chooses the copies of a document and reads them all, passing every result to one shared context
 * that answers the caller with the first success.
 */
#include "core/operations/document_get_any_replica.hxx"

#include "core/impl/make_key_value_error_context.hxx"
#include "core/impl/replica_context.hxx"
#include "core/operations/replica_read_parts.hxx"
#include "core/operations/whole_document_copies.hxx"

namespace tarnwick::core::operations {
get_any_replica_response
get_any_replica_request::make_error_response(std::error_code ec) const
{
  get_any_replica_response response{};
  response.ctx = impl::make_key_value_error_context(ec, id);
  return response;
}

void
get_any_replica_request::execute(const std::shared_ptr<cluster_impl>& core,
                                 utils::movable_function<void(get_any_replica_response)>&& handler) const
{
  // The callback carries its own copy of the request, since the caller's may be gone when the
  // copies are known.
  choose_replica_copies(
    core,
    id,
    read_preference,
    replica_read_checks::copies_first,
    [core, read = *this, handler = std::move(handler)](std::error_code ec,
                                                       std::vector<impl::readable_node> copies) mutable {
      if (ec) {
        return handler(read.make_error_response(ec));
      }
      // The handler moves into the context, which the reads' callbacks share and so keep alive.
      auto context =
        std::make_shared<impl::first_copy_context<get_any_replica_response>>(std::move(handler), copies.size());
      read_whole_document_copies(core, read.id, read.timeout, copies, [context](auto&& response, bool replica) {
        // Failures are passed on as well, because the context must know when every copy has
        // failed.
        context->answer(get_any_replica_response{
          std::move(response.ctx), std::move(response.value), response.cas, response.flags, replica });
      });
    });
}
} // namespace tarnwick::core::operations
