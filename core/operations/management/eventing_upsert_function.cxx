#include "core/operations/management/eventing_upsert_function.hxx"

#include "core/management/eventing_reply.hxx"

#include <nlohmann/json.hpp>

namespace tarnwick::core::operations::management {
core::management::request_parts
eventing_upsert_function_request::parts() const
{
  return { eventing_function_path(function.name, {}, bucket, scope),
           std::nullopt,
           utils::json::json_to_text(core::management::eventing::function_body(function, bucket, scope)) };
}

eventing_upsert_function_response
eventing_upsert_function_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return core::management::decode_eventing_action<eventing_upsert_function_response>(std::move(ctx), encoded);
}
} // namespace tarnwick::core::operations::management
