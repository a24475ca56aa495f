#include "core/operations/management/bucket_update.hxx"

#include "core/error_codes.hxx"
#include "core/management/reply_decoder.hxx"
#include "core/operations/management/bucket_settings_form.hxx"

namespace tarnwick::core::operations::management {
using namespace core::management::bucket;

core::management::request_parts
bucket_update_request::parts() const
{
  // every pair begins with "&", the first one too: the service takes it as it is
  core::management::form_body form{ true };
  if (bucket.ram_quota_mb != 0) {
    form.add("ramQuotaMB", bucket.ram_quota_mb);
  }
  if (bucket.num_replicas) {
    form.add("replicaNumber", *bucket.num_replicas);
  }
  if (bucket.max_expiry) {
    form.add("maxTTL", *bucket.max_expiry);
  }
  add_history_retention(form, bucket);
  if (bucket.replica_indexes) {
    form.add_flag("replicaIndex", *bucket.replica_indexes);
  }
  add_flush_to_compression(form, bucket);
  add_minimum_durability(form, bucket);
  return { std::move(segment_path{ "/pools/default/buckets/" }.name(bucket.name)), form.take() };
}

bucket_update_response
bucket_update_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  const auto invalid = errc::make_error_code(errc::common::invalid_argument);
  return core::management::decode_reply<bucket_update_response>(
    std::move(ctx),
    encoded,
    { { 200, {} },
      { 202, {} },
      { 404, errc::make_error_code(errc::common::bucket_not_found) },
      { 400, invalid, {}, true } },
    [](bucket_update_response& response, const utils::json::value& reply) {
      response.error_message = read_bucket_error_messages(reply, {}, response.ctx.ec);
    });
}
} // namespace tarnwick::core::operations::management
