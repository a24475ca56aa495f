#include "core/operations/management/search_index_upsert.hxx"

#include "core/error_codes.hxx"
#include "core/management/search_index_mapping.hxx"
#include "core/management/search_index_path.hxx"
#include "core/management/search_reply.hxx"

namespace tarnwick::core::operations::management {
std::error_code
search_index_upsert_request::check_capabilities(const std::set<topology::cluster_capability>& capabilities) const
{
  try {
    auto [ec, vector] = core::management::search::maps_a_vector_field(index.params_json);
    if (ec) {
      return ec;
    }
    if (vector && capabilities.count(topology::cluster_capability::vector_search) == 0) {
      return errc::make_error_code(errc::common::feature_not_available);
    }
    return {};
  } catch (const std::exception&) {
    return errc::make_error_code(errc::common::parsing_failure);
  }
}

core::management::request_parts
search_index_upsert_request::parts() const
{
  return { core::management::search_index_path(bucket_name, scope_name, index.name),
           {},
           core::management::search::index_to_json_text(index) };
}

search_index_upsert_response
search_index_upsert_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  using core::management::search_phrase;
  return core::management::decode_search_reply<search_index_upsert_response>(
    std::move(ctx),
    encoded,
    core::management::search_reply_reader<search_index_upsert_response>(
      { search_phrase::index_not_found, search_phrase::index_exists, search_phrase::index_quota },
      [this](search_index_upsert_response& response, const core::management::json_record& reply) {
        response.name = reply.text_if_text("name").value_or(index.name);
        response.uuid = reply.text_if_text("uuid").value_or(std::string{});
      }));
}
} // namespace tarnwick::core::operations::management
