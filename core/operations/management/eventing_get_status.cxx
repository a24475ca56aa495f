/*
 * Decodes the eventing service's status report and narrows it to the requested scope. The report
 * is read whole first and filtered afterwards, and only the function states are filtered: the rest
 * of the status stays as it was read.
 */
#include "core/operations/management/eventing_get_status.hxx"

#include "core/management/eventing_reply.hxx"

#include <algorithm>

namespace tarnwick::core::operations::management {
eventing_get_status_response
eventing_get_status_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  using namespace core::management;
  return decode_eventing_reader<eventing_get_status_response>(
    std::move(ctx), encoded, [this](eventing_get_status_response& response, const utils::json::value& reply) {
      eventing::from_json(reply, response.status);
      auto& functions = response.status.functions;
      // remove_if moves the kept states forward in their order and erase cuts off the tail: states
      // of scopes A, B, A with A requested leave the two of A.
      functions.erase(std::remove_if(functions.begin(),
                                     functions.end(),
                                     [this](const eventing::function_state& state) {
                                       return !eventing::in_requested_scope(state.function_scope, bucket, scope);
                                     }),
                      functions.end());
    });
}
} // namespace tarnwick::core::operations::management
