#include "core/operations/management/analytics_link_connect.hxx"

#include "core/utils/json.hxx"

#include <nlohmann/json.hpp>

namespace tarnwick::core::operations::management {
namespace {
using core::management::analytics::decode_link_reply;
using core::management::analytics::link_reply_form;

// the quoted name, or empty when a name holds a grave accent
std::string
target_of(std::string_view dataverse_name, std::string_view link_name)
{
  std::string target{};
  return quoted_link_name(dataverse_name, link_name, target) ? std::string{} : target;
}

template<typename Response>
Response
decode_statement_reply(http_error_context&& ctx, const io::http_response& encoded)
{
  return decode_link_reply<Response>(std::move(ctx),
                                     encoded,
                                     link_reply_form::statement,
                                     { { 24006, errc::make_error_code(errc::analytics::link_not_found) } });
}
} // namespace

std::error_code
quoted_link_name(std::string_view dataverse_name, std::string_view link_name, std::string& out)
{
  if (dataverse_name.find('`') != std::string_view::npos || link_name.find('`') != std::string_view::npos) {
    return errc::make_error_code(errc::common::invalid_argument);
  }
  out.assign("`");
  for (const char c : dataverse_name) {
    if (c == '/') {
      out.append("`.`");
    } else {
      out.push_back(c);
    }
  }
  out.append("`.`").append(link_name).append("`");
  return {};
}

core::management::request_parts
link_statement_parts(const std::string& statement)
{
  utils::json::value body = utils::json::value::object();
  body["statement"] = statement;
  return { segment_path{ "/analytics/service" }, std::nullopt, utils::json::json_to_text(body) };
}

std::error_code
analytics_link_connect_request::validate() const
{
  std::string target{};
  return quoted_link_name(dataverse_name, link_name, target);
}

core::management::request_parts
analytics_link_connect_request::parts() const
{
  if (auto ec = validate(); ec) {
    return core::management::refused_parts(ec);
  }
  // without force the statement ends with a blank
  return link_statement_parts("CONNECT LINK " + target_of(dataverse_name, link_name) + " " +
                              (force ? R"(WITH {"force": true})" : ""));
}

analytics_link_connect_response
analytics_link_connect_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return decode_statement_reply<analytics_link_connect_response>(std::move(ctx), encoded);
}

std::error_code
analytics_link_disconnect_request::validate() const
{
  std::string target{};
  return quoted_link_name(dataverse_name, link_name, target);
}

core::management::request_parts
analytics_link_disconnect_request::parts() const
{
  if (auto ec = validate(); ec) {
    return core::management::refused_parts(ec);
  }
  return link_statement_parts("DISCONNECT LINK " + target_of(dataverse_name, link_name));
}

analytics_link_disconnect_response
analytics_link_disconnect_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return decode_statement_reply<analytics_link_disconnect_response>(std::move(ctx), encoded);
}
} // namespace tarnwick::core::operations::management
