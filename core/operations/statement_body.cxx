#include "core/operations/statement_body.hxx"

#include "core/cluster_options.hxx"
#include "core/error_codes.hxx"
#include "core/utils/json_streaming_lexer.hxx"
#include "core/utils/json_streaming_lexer_error.hxx"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <optional>

namespace tarnwick::core::operations {
namespace {
// Empty when the text is not one JSON value (an empty json_string included), which could not be
// written into the body.
std::optional<utils::json::value>
parse_value(const json_string& text)
{
  try {
    auto value = utils::json::parse_json_string(text);
    if (utils::json::is_uninitialized(value)) {
      return std::nullopt;
    }
    return value;
  } catch (const utils::json::parse_error&) {
    return std::nullopt;
  }
}

std::error_code
invalid_argument()
{
  return errc::make_error_code(errc::common::invalid_argument);
}
} // namespace

std::error_code
put_parameters(utils::json::value& body,
               const std::map<std::string, json_string>& named,
               const std::vector<json_string>& positional)
{
  for (const auto& [name, text] : named) {
    if (name.empty()) {
      return invalid_argument();
    }
    auto value = parse_value(text);
    if (!value) {
      return invalid_argument();
    }
    body[name.front() == '$' ? name : "$" + name] = std::move(*value);
  }
  if (positional.empty()) {
    return {};
  }
  auto args = utils::json::value::array();
  for (const auto& text : positional) {
    auto value = parse_value(text);
    if (!value) {
      return invalid_argument();
    }
    args.push_back(std::move(*value));
  }
  body["args"] = std::move(args);
  return {};
}

std::error_code
put_raw_members(utils::json::value& body, const std::map<std::string, json_string>& raw)
{
  for (const auto& [name, text] : raw) {
    auto value = parse_value(text);
    if (!value) {
      return invalid_argument();
    }
    body[name] = std::move(*value);
  }
  return {};
}
std::error_code
put_statement_request(io::http_request& encoded,
                      service_type service,
                      const utils::json::value& body,
                      std::string& sent)
{
  std::string text{};
  try {
    text = utils::json::json_to_text(body);
  } catch (const std::exception&) {
    return invalid_argument();
  }
  encoded.type = service;
  encoded.headers["content-type"] = "application/json";
  encoded.method = "POST";
  encoded.path = "/query/service";
  encoded.body = text;
  sent = std::move(text);
  return {};
}

void
stream_results(io::http_request& encoded, const std::shared_ptr<statement_row_callback>& callback)
{
  if (!callback) {
    encoded.streaming.reset();
    return;
  }
  encoded.streaming.emplace();
  encoded.streaming->pointer_expression = "/results/^";
  // the rows are the elements of the array under the top-level object
  encoded.streaming->depth = 4;
  encoded.streaming->row_callback = [callback](std::string&& row) { return (*callback)(std::move(row)); };
}

std::error_code
statement_failure(std::error_code ec)
{
  if (ec && ec.category() == impl::streaming_json_lexer_category()) {
    return errc::make_error_code(errc::common::parsing_failure);
  }
  return ec;
}

std::error_code
make_scope_query_context(std::string_view bucket_name, std::string_view scope_name, std::string& out)
{
  if (bucket_name.find('`') != std::string_view::npos || scope_name.find('`') != std::string_view::npos) {
    return invalid_argument();
  }
  out = fmt::format("default:`{}`.`{}`", bucket_name, scope_name);
  return {};
}

logger::level
statement_log_level(const cluster_options& options)
{
  return options.log_statements ? logger::level::info : logger::level::debug;
}
} // namespace tarnwick::core::operations
