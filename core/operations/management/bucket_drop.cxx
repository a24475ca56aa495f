#include "core/operations/management/bucket_drop.hxx"

#include "core/error_codes.hxx"
#include "core/management/reply_decoder.hxx"

namespace tarnwick::core::operations::management {
bucket_drop_response
bucket_drop_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  // a 202 is no success: the service deletes synchronously
  return core::management::decode_reply<bucket_drop_response>(
    std::move(ctx), encoded, { { 200, {} }, { 404, errc::make_error_code(errc::common::bucket_not_found) } });
}
} // namespace tarnwick::core::operations::management
