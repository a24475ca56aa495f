#include "core/operations/management/view_index_get.hxx"

#include "core/error_codes.hxx"
#include "core/management/reply_decoder.hxx"

namespace tarnwick::core::operations::management {
view_index_get_response
view_index_get_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  const bool answered = !ctx.ec && encoded.status_code == 200;
  auto response = core::management::decode_reply<view_index_get_response>(
    std::move(ctx),
    encoded,
    { { 200, {}, {}, true }, { 404, errc::make_error_code(errc::view::design_document_not_found) } },
    [](view_index_get_response& r, const utils::json::value& reply) {
      core::management::views::read_views(reply, r.document);
    });
  if (answered) {
    response.document.name = document_name;
    response.document.ns = ns;
  }
  return response;
}
} // namespace tarnwick::core::operations::management
