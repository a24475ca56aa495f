#include "core/operations/management/search_index_get.hxx"

#include "core/management/search_index_path.hxx"
#include "core/management/search_reply.hxx"

namespace tarnwick::core::operations::management {
core::management::request_parts
search_index_get_request::parts() const
{
  return { index_path() };
}

search_index_get_response
search_index_get_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  using namespace core::management;
  return decode_search_reply<search_index_get_response>(
    std::move(ctx),
    encoded,
    search_reply_reader<search_index_get_response>(
      { search_phrase::index_not_found }, [](search_index_get_response& response, const json_record& reply) {
        response.index = search::index_from_json(reply.required("indexDef", json_kind::object));
      }));
}
} // namespace tarnwick::core::operations::management
