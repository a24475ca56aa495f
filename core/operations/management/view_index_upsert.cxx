#include "core/operations/management/view_index_upsert.hxx"

#include "core/error_codes.hxx"
#include "core/management/reply_decoder.hxx"
#include "core/operations/management/design_document_request.hxx"

#include <nlohmann/json.hpp>

namespace tarnwick::core::operations::management {
core::management::request_parts
view_index_upsert_request::parts() const
{
  return { design_document_path(bucket_name, document.name, document.ns),
           std::nullopt,
           utils::json::json_to_text(core::management::views::design_document_body(document)) };
}

view_index_upsert_response
view_index_upsert_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return core::management::decode_reply<view_index_upsert_response>(
    std::move(ctx),
    encoded,
    { { 200, {} },
      { 201, {} },
      { 400, errc::make_error_code(errc::common::invalid_argument) },
      { 404, errc::make_error_code(errc::view::design_document_not_found) } });
}
} // namespace tarnwick::core::operations::management
