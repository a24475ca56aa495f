/*
 * Decodes the definition of one eventing function, with from_json filling the response in place.
 * No scope filter is needed as in the listing, since the path already names the function.
 */
#include "core/operations/management/eventing_get_function.hxx"

#include "core/management/eventing_reply.hxx"

namespace tarnwick::core::operations::management {
eventing_get_function_response
eventing_get_function_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return core::management::decode_eventing_reader<eventing_get_function_response>(
    std::move(ctx), encoded, [](eventing_get_function_response& response, const utils::json::value& reply) {
      core::management::eventing::from_json(reply, response.function);
    });
}
} // namespace tarnwick::core::operations::management
