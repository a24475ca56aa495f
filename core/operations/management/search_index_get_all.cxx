#include "core/operations/management/search_index_get_all.hxx"

#include "core/management/search_index_path.hxx"
#include "core/management/search_reply.hxx"

#include <nlohmann/json.hpp>

namespace tarnwick::core::operations::management {
core::management::request_parts
search_index_get_all_request::parts() const
{
  return { core::management::search_indexes_path(bucket_name, scope_name) };
}

search_index_get_all_response
search_index_get_all_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  using namespace core::management;
  // a 400 goes by the status rule unread; a 404 keeps its "status" only
  return decode_reply<search_index_get_all_response>(
    std::move(ctx),
    encoded,
    { { 200, {}, {}, true }, { 404, errc::make_error_code(errc::common::feature_not_available), {}, true } },
    search_reply_reader<search_index_get_all_response>(
      {}, [](search_index_get_all_response& response, const json_record& reply) {
        const auto* outer = reply.find_if("indexDefs", json_kind::object);
        if (outer == nullptr) {
          return;
        }
        const json_record defs{ *outer, "indexDefs" };
        response.impl_version = defs.text_if_text("implVersion").value_or(std::string{});
        const auto* inner = defs.find("indexDefs");
        if (inner == nullptr) {
          return;
        }
        for (const auto& [name, definition] : expect_kind(*inner, json_kind::object, "indexDefs").items()) {
          response.indexes.push_back(search::index_from_json(definition));
        }
      }));
}
} // namespace tarnwick::core::operations::management
