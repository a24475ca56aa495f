#include "core/operations/management/search_get_stats.hxx"

#include "core/management/search_reply.hxx"

namespace tarnwick::core::operations::management {
search_get_stats_response
search_get_stats_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  // the text of a refusal is no statistics: any other status goes by the status rule
  auto response = core::management::decode_reply<search_get_stats_response>(std::move(ctx), encoded, { { 200, {} } });
  if (!response.ctx.ec) {
    response.stats = encoded.body.data();
  }
  return response;
}

search_index_get_stats_response
search_index_get_stats_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  using namespace core::management;
  const auto internal = errc::make_error_code(errc::common::internal_server_failure);
  // a 404 goes by the status rule, unread
  auto response = decode_reply<search_index_get_stats_response>(
    std::move(ctx),
    encoded,
    { { 200, {} }, { 400, internal, {}, true }, { 500, internal, {}, true } },
    search_reply_reader<search_index_get_stats_response>(
      { search_phrase::index_not_found, search_phrase::index_not_ready }));
  if (!response.ctx.ec) {
    response.stats = encoded.body.data();
  }
  return response;
}
} // namespace tarnwick::core::operations::management
