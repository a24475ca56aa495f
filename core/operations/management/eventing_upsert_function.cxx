/*
 * Builds the upsert's path and JSON body from the same bucket and scope, so that both agree. The
 * form's place stays nullopt because the body is JSON.
 */
#include "core/operations/management/eventing_upsert_function.hxx"

#include <nlohmann/json.hpp>

namespace tarnwick::core::operations::management {
core::management::request_parts
eventing_upsert_function_request::parts() const
{
  return { eventing_function_path(function.name, {}, bucket, scope),
           std::nullopt,
           utils::json::json_to_text(core::management::eventing::function_body(function, bucket, scope)) };
}
} // namespace tarnwick::core::operations::management
