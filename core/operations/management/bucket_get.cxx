#include "core/operations/management/bucket_get.hxx"

#include "core/error_codes.hxx"
#include "core/management/reply_decoder.hxx"

namespace tarnwick::core::operations::management {
bucket_get_response
bucket_get_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return core::management::decode_reply<bucket_get_response>(
    std::move(ctx),
    encoded,
    { { 200, {}, {}, true }, { 404, errc::make_error_code(errc::common::bucket_not_found) } },
    [](bucket_get_response& response, const utils::json::value& reply) {
      core::management::bucket::from_json(reply, response.bucket);
    });
}
} // namespace tarnwick::core::operations::management
