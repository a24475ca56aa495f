#include "core/operations/management/view_index_drop.hxx"

#include "core/error_codes.hxx"
#include "core/management/reply_decoder.hxx"

namespace tarnwick::core::operations::management {
view_index_drop_response
view_index_drop_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return core::management::decode_reply<view_index_drop_response>(
    std::move(ctx), encoded, { { 200, {} }, { 404, errc::make_error_code(errc::view::design_document_not_found) } });
}
} // namespace tarnwick::core::operations::management
