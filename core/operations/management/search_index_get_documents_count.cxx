#include "core/operations/management/search_index_get_documents_count.hxx"

#include "core/management/search_index_path.hxx"
#include "core/management/search_reply.hxx"

#include <nlohmann/json.hpp>

namespace tarnwick::core::operations::management {
core::management::request_parts
search_index_get_documents_count_request::parts() const
{
  return { index_path("/count") };
}

search_index_get_documents_count_response
search_index_get_documents_count_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  using namespace core::management;
  const auto internal = errc::make_error_code(errc::common::internal_server_failure);
  return decode_reply<search_index_get_documents_count_response>(
    std::move(ctx),
    encoded,
    { { 200, {}, {}, true },
      { 400, internal, {}, true },
      { 404, errc::make_error_code(errc::common::feature_not_available), {}, true },
      { 500, internal, {}, true } },
    search_reply_reader<search_index_get_documents_count_response>(
      { search_phrase::index_not_found, search_phrase::index_not_ready },
      [](search_index_get_documents_count_response& response, const json_record& reply) {
        response.count = reply.required("count", json_kind::unsigned_integer).get<std::uint64_t>();
      }));
}
} // namespace tarnwick::core::operations::management
