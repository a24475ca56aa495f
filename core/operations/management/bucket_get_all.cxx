#include "core/operations/management/bucket_get_all.hxx"

#include "core/management/json_record.hxx"
#include "core/management/reply_decoder.hxx"

namespace tarnwick::core::operations::management {
bucket_get_all_response
bucket_get_all_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  // a 404 is no missing bucket here: it goes by the status rule like any other status
  return core::management::decode_reply<bucket_get_all_response>(
    std::move(ctx), encoded, { { 200, {}, {}, true } }, [](bucket_get_all_response& response, const auto& reply) {
      const auto& all = core::management::expect_kind(reply, core::management::json_kind::array, "buckets");
      response.buckets.reserve(all.size());
      for (const auto& bucket : all) {
        response.buckets.emplace_back();
        core::management::bucket::from_json(bucket, response.buckets.back());
      }
    });
}
} // namespace tarnwick::core::operations::management
