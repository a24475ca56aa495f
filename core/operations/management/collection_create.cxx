#include "core/operations/management/collection_create.hxx"

namespace tarnwick::core::operations::management {
core::management::request_parts
collection_create_request::parts() const
{
  core::management::form_body form{};
  form.add("name", collection_name);
  add_max_expiry(form);
  add_history(form);
  return { std::move(segment_path{ "/pools/default/buckets/" }
                       .name(bucket_name)
                       .text("/scopes/")
                       .name(scope_name)
                       .text("/collections")),
           form.take(),
           std::nullopt,
           max_expiry_refusal() };
}

collection_create_response
collection_create_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  using errc::make_error_code;
  return core::management::decode_reply<collection_create_response>(
    std::move(ctx),
    encoded,
    { { 200, {}, {}, true },
      { 400, make_error_code(errc::management::collection_exists), { "Collection with name ", " already exists" } },
      { 400, make_error_code(errc::common::invalid_argument) },
      // a create never names a missing collection
      { 404, make_error_code(errc::common::scope_not_found), { "Scope with name ", " is not found" } },
      { 404, make_error_code(errc::common::bucket_not_found) } },
    [](collection_create_response& response, const auto& reply) {
      response.uid = core::management::read_manifest_uid(reply);
    });
}
} // namespace tarnwick::core::operations::management
