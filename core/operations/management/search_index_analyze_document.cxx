#include "core/operations/management/search_index_analyze_document.hxx"

#include "core/management/search_index_path.hxx"
#include "core/management/search_reply.hxx"

namespace tarnwick::core::operations::management {
core::management::request_parts
search_index_analyze_document_request::parts() const
{
  return { index_path("/analyzeDoc"), {}, encoded_document };
}

search_index_analyze_document_response
search_index_analyze_document_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  using namespace core::management;
  const auto internal = errc::make_error_code(errc::common::internal_server_failure);
  // the service names a missing index in plain text
  return decode_reply<search_index_analyze_document_response>(
    std::move(ctx),
    encoded,
    { { 400, errc::make_error_code(errc::common::index_not_found), { "no indexName:" } },
      { 200, {}, {}, true },
      { 400, internal, {}, true },
      { 404, errc::make_error_code(errc::common::feature_not_available), {}, true } },
    search_reply_reader<search_index_analyze_document_response>(
      { search_phrase::index_not_found, search_phrase::index_exists },
      [](search_index_analyze_document_response& response, const json_record& reply) {
        response.analysis = utils::json::json_to_text(reply.required("analyzed"));
      }));
}
} // namespace tarnwick::core::operations::management
