/*
 * Turns the listing of eventing functions into the response. The shared decoder hands the parsed
 * reply to a lambda, which reads the elements in order and keeps those of the requested scope.
 */
#include "core/operations/management/eventing_get_all_functions.hxx"

#include "core/management/eventing_reply.hxx"
#include "core/management/json_record.hxx"

namespace tarnwick::core::operations::management {
eventing_get_all_functions_response
eventing_get_all_functions_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  using namespace core::management;
  return decode_eventing_reader<eventing_get_all_functions_response>(
    std::move(ctx), encoded, [this](eventing_get_all_functions_response& response, const utils::json::value& reply) {
      const auto& all = expect_kind(reply, json_kind::array, "functions");
      // An upper bound, as the scope filter may keep fewer.
      response.functions.reserve(all.size());
      for (const auto& element : all) {
        eventing::function f{};
        eventing::from_json(element, f);
        // The scope is known only once the element is parsed, so functions of other scopes are
        // read too.
        if (eventing::in_requested_scope(f.function_scope, bucket, scope)) {
          response.functions.push_back(std::move(f));
        }
      }
    });
}
} // namespace tarnwick::core::operations::management
