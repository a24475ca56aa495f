#include "core/operations/management/view_index_get_all.hxx"

#include "core/error_codes.hxx"
#include "core/management/json_record.hxx"
#include "core/management/reply_decoder.hxx"

namespace tarnwick::core::operations::management {
view_index_get_all_response
view_index_get_all_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  using namespace core::management;
  return decode_reply<view_index_get_all_response>(
    std::move(ctx),
    encoded,
    { { 200, {}, {}, true }, { 404, errc::make_error_code(errc::common::bucket_not_found) } },
    [this](view_index_get_all_response& response, const utils::json::value& reply) {
      const json_record listing{ reply, "listing" };
      const auto* rows = listing.find_if("rows", json_kind::array);
      if (rows == nullptr) {
        return;
      }
      for (const auto& row : *rows) {
        if (auto document = views::listed_design_document(row, ns); document) {
          response.design_documents.push_back(std::move(*document));
        }
      }
    });
}
} // namespace tarnwick::core::operations::management
