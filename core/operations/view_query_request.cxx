#include "core/operations/view_query_request.hxx"

#include "core/error_codes.hxx"
#include "core/operations/service_path_segment.hxx"
#include "core/utils/join_strings.hxx"
#include "core/utils/json.hxx"
#include "core/utils/json_streaming_lexer.hxx"
#include "core/utils/url_codec.hxx"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

namespace tarnwick::core::operations {
namespace {
std::string_view
boolean_text(bool value)
{
  return value ? "true" : "false";
}

std::string_view
stale_entry(view_scan_consistency consistency)
{
  switch (consistency) {
    case view_scan_consistency::not_bounded:
      return "stale=ok";
    case view_scan_consistency::update_after:
      return "stale=update_after";
    case view_scan_consistency::request_plus:
      break;
  }
  return "stale=false";
}

// A space or a control byte would end or split the request line.
bool
fits_request_line(std::string_view entry)
{
  return std::none_of(entry.begin(), entry.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
}

void
append_entries(const document_view_request& request, std::vector<std::string>& entries)
{
  if (request.debug) {
    entries.emplace_back("debug=true");
  }
  if (request.limit) {
    entries.push_back(fmt::format("limit={}", *request.limit));
  }
  if (request.skip) {
    entries.push_back(fmt::format("skip={}", *request.skip));
  }
  if (request.consistency) {
    entries.emplace_back(stale_entry(*request.consistency));
  }
  const auto encoded = [&entries](std::string_view name, const std::optional<std::string>& text) {
    if (text) {
      entries.push_back(fmt::format("{}={}", name, utils::form_encode(*text)));
    }
  };
  const auto flag = [&entries](std::string_view name, const std::optional<bool>& value) {
    if (value) {
      entries.push_back(fmt::format("{}={}", name, boolean_text(*value)));
    }
  };
  encoded("key", request.key);
  encoded("start_key", request.start_key);
  encoded("end_key", request.end_key);
  encoded("start_key_doc_id", request.start_key_doc_id);
  encoded("end_key_doc_id", request.end_key_doc_id);
  flag("inclusive_end", request.inclusive_end);
  flag("reduce", request.reduce);
  flag("group", request.group);
  if (request.group_level) {
    entries.push_back(fmt::format("group_level={}", *request.group_level));
  }
  flag("full_set", request.full_set);
  if (request.order) {
    entries.emplace_back(request.order == view_sort_order::descending ? "descending=true" : "descending=false");
  }
  if (request.on_error) {
    entries.emplace_back(request.on_error == view_on_error::stop ? "on_error=stop" : "on_error=continue");
  }
  for (const auto& [name, value] : request.raw) {
    entries.push_back(fmt::format("{}={}", name, value));
  }
}

std::optional<std::string>
view_path(const document_view_request& request, const std::string& query)
{
  if (request.bucket_name.empty() || request.document_name.empty() || request.view_name.empty()) {
    return std::nullopt;
  }
  const auto bucket = escaped_path_segment(request.bucket_name);
  const auto document = escaped_path_segment(request.document_name);
  const auto view = escaped_path_segment(request.view_name);
  if (!bucket || !document || !view) {
    return std::nullopt;
  }
  return fmt::format("/{}/_design/{}{}/_view/{}?{}",
                     *bucket,
                     request.name_space == design_document_namespace::development ? "dev_" : "",
                     *document,
                     *view,
                     query);
}
} // namespace

std::error_code
document_view_request::encode_to(io::http_request& encoded, const http_command_context& /* context */)
{
  auto body = utils::json::value::object();
  if (!keys.empty()) {
    auto list = utils::json::value::array();
    try {
      for (const auto& entry : keys) {
        list.push_back(utils::json::parse_json_text(entry));
      }
    } catch (const std::exception&) {
      return errc::make_error_code(errc::common::invalid_argument);
    }
    body["keys"] = std::move(list);
  }
  std::vector<std::string> entries = query_string;
  append_entries(*this, entries);
  if (!std::all_of(entries.begin(), entries.end(), fits_request_line)) {
    return errc::make_error_code(errc::common::invalid_argument);
  }
  auto path = view_path(*this, utils::join_strings(entries, "&"));
  if (!path) {
    return errc::make_error_code(errc::common::invalid_argument);
  }
  encoded.type = service_type::views;
  encoded.method = "POST";
  encoded.path = std::move(*path);
  encoded.headers["content-type"] = "application/json";
  encoded.body = utils::json::json_to_text(body);
  query_string = std::move(entries);
  if (row_callback) {
    encoded.streaming = io::http_streaming_info{ "/rows/^", 4, std::move(row_callback) };
    row_callback = nullptr;
  }
  return {};
}
} // namespace tarnwick::core::operations
