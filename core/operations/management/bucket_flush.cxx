#include "core/operations/management/bucket_flush.hxx"

#include "core/error_codes.hxx"
#include "core/management/reply_decoder.hxx"

namespace tarnwick::core::operations::management {
bucket_flush_response
bucket_flush_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return core::management::decode_reply<bucket_flush_response>(
    std::move(ctx),
    encoded,
    {
      { 200, {} },
      { 400, errc::make_error_code(errc::management::bucket_not_flushable), { "Flush is disabled" } },
      { 400, errc::make_error_code(errc::common::invalid_argument) },
      { 404, errc::make_error_code(errc::common::bucket_not_found) },
    });
}
} // namespace tarnwick::core::operations::management
