#include "core/operations/management/analytics_link_connect.hxx"

#include "core/management/analytics_statement.hxx"

namespace tarnwick::core::operations::management {
namespace {
using core::management::analytics::decode_link_reply;
using core::management::analytics::link_reply_form;

// "`a`.`b`.`link`" for dataverse "a/b" and "link"
std::string
quoted_link_name(std::string_view dataverse_name, std::string_view link_name)
{
  return core::management::quote_dataverse_name(dataverse_name) + ".`" + std::string{ link_name } + "`";
}

// a name holding a grave accent would end its quoting
std::error_code
refusal_of(std::string_view dataverse_name, std::string_view link_name)
{
  return core::management::fits_in_backticks({ dataverse_name, link_name })
           ? std::error_code{}
           : errc::make_error_code(errc::common::invalid_argument);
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
analytics_link_connect_request::validate() const
{
  return refusal_of(dataverse_name, link_name);
}

core::management::request_parts
analytics_link_connect_request::parts() const
{
  if (auto ec = validate(); ec) {
    return core::management::refused_parts(ec);
  }
  // without force the statement ends with a blank
  return core::management::statement_parts("CONNECT LINK " + quoted_link_name(dataverse_name, link_name) + " " +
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
  return refusal_of(dataverse_name, link_name);
}

core::management::request_parts
analytics_link_disconnect_request::parts() const
{
  if (auto ec = validate(); ec) {
    return core::management::refused_parts(ec);
  }
  return core::management::statement_parts("DISCONNECT LINK " + quoted_link_name(dataverse_name, link_name));
}

analytics_link_disconnect_response
analytics_link_disconnect_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return decode_statement_reply<analytics_link_disconnect_response>(std::move(ctx), encoded);
}
} // namespace tarnwick::core::operations::management
