#include "core/operations/management/analytics_link_create.hxx"

namespace tarnwick::core::operations::management {
using core::management::analytics::decode_link_reply;
using core::management::analytics::link_reply_form;

analytics_link_create_response
analytics_link_create_kind::decode(http_error_context&& ctx, const io::http_response& encoded)
{
  return decode_link_reply<response_type>(std::move(ctx),
                                          encoded,
                                          link_reply_form::form_endpoint,
                                          { { 24034, errc::make_error_code(errc::analytics::dataverse_not_found) },
                                            { 24055, errc::make_error_code(errc::analytics::link_exists) } });
}

analytics_link_replace_response
analytics_link_replace_kind::decode(http_error_context&& ctx, const io::http_response& encoded)
{
  return decode_link_reply<response_type>(std::move(ctx),
                                          encoded,
                                          link_reply_form::form_endpoint,
                                          { { 24034, errc::make_error_code(errc::analytics::dataverse_not_found) },
                                            { 24006, errc::make_error_code(errc::analytics::link_not_found) } });
}
} // namespace tarnwick::core::operations::management
