#include "core/error_codes.hxx"
#include "core/logger/logger.hxx"
#include "core/management/json_record.hxx"
#include "core/operations/view_query_request.hxx"
#include "core/utils/json.hxx"
#include "core/utils/json_access.hxx"

#include <nlohmann/json.hpp>

#include <exception>
#include <stdexcept>

namespace tarnwick::core::operations {
namespace {
using utils::json::value;

using core::management::json_record;

void
decode_rows(const value& reply, document_view_response& response)
{
  if (const auto* total = utils::json::find(reply, "total_rows"); total != nullptr && total->is_number_unsigned()) {
    response.meta.total_rows = total->get<std::uint64_t>();
  }
  if (const auto* debug = utils::json::find(reply, "debug_info"); debug != nullptr && debug->is_object()) {
    response.meta.debug_info = utils::json::json_to_text(*debug);
  }
  const auto* rows = utils::json::find(reply, "rows");
  if (rows == nullptr || !rows->is_array()) {
    return;
  }
  for (const auto& entry : *rows) {
    const json_record record{ entry, "row" };
    document_view_response::row row{};
    row.id = record.text_if_text("id");
    // both required
    row.key = utils::json::json_to_text(record.required("key"));
    row.value = utils::json::json_to_text(record.required("value"));
    response.rows.push_back(std::move(row));
  }
}

std::string
text_member(const json_record& reply, std::string_view name)
{
  return reply.text_if_text(name).value_or(std::string{});
}
} // namespace

document_view_response
document_view_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  document_view_response response{};
  auto& out = response.ctx;
  static_cast<http_error_context&>(out) = std::move(ctx);
  out.design_document_name = document_name;
  out.view_name = view_name;
  out.query_string = query_string;
  if (out.ec) {
    return response;
  }
  switch (encoded.status_code) {
    case 200:
    case 400:
      break;
    case 404:
      out.ec = errc::make_error_code(errc::view::design_document_not_found);
      return response;
    default:
      out.ec = errc::make_error_code(errc::common::internal_server_failure);
      return response;
  }
  try {
    const auto reply = utils::json::parse_json_text(encoded.body.data());
    const json_record record{ reply, "reply" };
    if (encoded.status_code == 200) {
      decode_rows(reply, response);
    } else {
      response.error = document_view_response::problem{ text_member(record, "error"), text_member(record, "reason") };
      out.ec = errc::make_error_code(errc::common::invalid_argument);
    }
  } catch (const std::exception& e) {
    TW_LOG_DEBUG(R"(Unable to decode view reply: {}, client_context_id="{}")", e.what(), out.client_context_id);
    out.ec = errc::make_error_code(errc::common::parsing_failure);
  }
  return response;
}
} // namespace tarnwick::core::operations
