#include "core/quellar/query_error_parser.hxx"

#include "core/logger/logger.hxx"
#include "core/quellar/error_codes.hxx"
#include "core/quellar/server_error_entry.hxx"
#include "core/utils/json_access.hxx"

#include <nlohmann/json.hpp>

namespace tarnwick::core::quellar {
namespace {
parsed_query_error
malformed(const char* message)
{
  return { error{ errc::generic_quellar_error, message }, false };
}
} // namespace

parsed_query_error
parse_query_error(std::uint32_t http_status,
                  const utils::json::value& header,
                  const std::string& client_context_id,
                  const std::function<void(error&)>& enrich)
{
  if (!header.is_object()) {
    return malformed("Could not parse server response - expected JSON object");
  }
  const auto* errors = utils::json::find(header, "errors");
  if (errors == nullptr) {
    return {};
  }
  TW_LOG_DEBUG("QUERY ERROR (client_context_id={}): {}.", client_context_id, utils::json::json_to_text(*errors));
  if (!errors->is_array()) {
    return malformed("Could not parse errors from server response - expected JSON array");
  }
  if (errors->empty()) {
    return {};
  }

  error result{};
  result.ctx()["http_status"] = std::to_string(http_status);
  result.ctx()["errors"] = utils::json::value::array();
  if (enrich) {
    enrich(result);
  }
  result.ec = http_status == 401 ? errc::invalid_credential : errc::query_error;

  bool all_retriable = true;
  server_error_entry first{};
  server_error_entry first_fatal{};
  auto& context_errors = result.ctx()["errors"];
  for (const auto& entry : *errors) {
    if (!entry.is_object()) {
      return malformed("Could not parse error from server response - expected JSON object");
    }
    bool vote = false;
    if (const auto* retriable = utils::json::find(entry, "retriable"); retriable != nullptr) {
      if (!retriable->is_boolean()) {
        return malformed("Could not parse error from server response - 'retriable' was not boolean");
      }
      vote = retriable->get<bool>();
    }
    all_retriable = all_retriable && vote;

    auto read = read_server_error_entry(entry);
    if (!read) {
      return { std::move(read.error()), false };
    }
    const auto& current = *read;

    context_errors.push_back(utils::json::value{ { "code", current.code }, { "msg", current.msg } });
    if (first.code == 0) {
      first = current;
    }
    if (!vote && first_fatal.code == 0) {
      first_fatal = current;
    }
    result.ec = code_after_server_error(result.ec, current.code);
  }

  if (result.ec == errc::query_error) {
    const auto& described = first_fatal.code != 0 ? first_fatal : first;
    result.properties = query_error_properties{ described.code, described.msg };
  }
  return { std::move(result), all_retriable };
}
} // namespace tarnwick::core::quellar
