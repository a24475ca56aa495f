#include "core/operations/management/bucket_update.hxx"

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
  return decode_bucket_form_reply<bucket_update_response>(std::move(ctx), encoded, {});
}
} // namespace tarnwick::core::operations::management
