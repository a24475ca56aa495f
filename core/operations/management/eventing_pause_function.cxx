/*
 * Turns the reply to a pause into its response through the same decoder that eventing_action_reply
 * uses for the other function actions.
 */
#include "core/operations/management/eventing_pause_function.hxx"

#include "core/management/eventing_reply.hxx"

namespace tarnwick::core::operations::management {
eventing_pause_function_response
eventing_pause_function_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return core::management::decode_eventing_action<eventing_pause_function_response>(std::move(ctx), encoded);
}
} // namespace tarnwick::core::operations::management
