#include "core/operations/management/analytics_link_drop.hxx"

#include "core/management/analytics_link_records.hxx"
#include "core/utils/url_codec.hxx"

namespace tarnwick::core::operations::management {
using namespace core::management::analytics;

core::management::request_parts
analytics_link_drop_request::parts() const
{
  if (dataverse_in_path(dataverse_name)) {
    return { link_endpoint(dataverse_name, link_name) };
  }
  // both pairs, also when empty
  return { link_endpoint(dataverse_name, link_name),
           utils::build_form_body({ { "dataverse", dataverse_name }, { "name", link_name } }) };
}

analytics_link_drop_response
analytics_link_drop_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return decode_link_reply<analytics_link_drop_response>(
    std::move(ctx),
    encoded,
    link_reply_form::form_endpoint,
    { { 24034, errc::make_error_code(errc::analytics::dataverse_not_found) },
      { 24006, errc::make_error_code(errc::analytics::link_not_found) } });
}
} // namespace tarnwick::core::operations::management
