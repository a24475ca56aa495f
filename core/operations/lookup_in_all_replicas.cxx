/*
 * Fans a sub-document lookup out to the chosen copies of a document and gathers the answers into
 * one response. start_lookup_copies picks the copies or reports an error, then look_up_copies
 * sends one request to each, and their callbacks share one context.
 */
#include "core/operations/lookup_in_all_replicas.hxx"

#include "core/impl/replica_context.hxx"
#include "core/operations/lookup_in_copies.hxx"
#include "core/operations/replica_read_parts.hxx"

namespace tarnwick::core::operations {
lookup_in_all_replicas_response
lookup_in_all_replicas_request::make_error_response(std::error_code ec) const
{
  return make_lookup_copies_error_response<lookup_in_all_replicas_response>(ec, id);
}

void
lookup_in_all_replicas_request::execute(const std::shared_ptr<cluster_impl>& core,
                                        utils::movable_function<void(lookup_in_all_replicas_response)>&& handler) const
{
  using entry = lookup_in_all_replicas_response::entry;
  // The request is captured by value, so the continuation does not depend on the caller's object.
  start_lookup_copies(core, *this, std::move(handler), [core, read = *this](auto&& handler, auto&& copies) {
    auto context = std::make_shared<impl::all_copies_context<lookup_in_all_replicas_response, entry>>(
      std::move(handler), copies.size());
    look_up_copies(core, read, copies, [context](auto&& response, bool replica) {
      std::optional<entry> found{};
      // A failed copy still answers, with no entry, because the context was created for
      // copies.size() answers.
      if (!response.ctx.ec()) {
        found = entry{ std::move(response.fields), response.cas, response.deleted, replica };
      }
      context->answer(std::move(found), std::move(response.ctx));
    });
  });
}
} // namespace tarnwick::core::operations
