#include "core/operations/management/bucket_create.hxx"

#include "core/error_codes.hxx"
#include "core/operations/management/bucket_settings_form.hxx"
#include "core/operations/service_path_segment.hxx"

namespace tarnwick::core::operations::management {
using namespace core::management::bucket;

core::management::request_parts
bucket_create_request::parts() const
{
  if (is_refused_name(bucket.name)) {
    return core::management::refused_parts(errc::make_error_code(errc::common::invalid_argument));
  }
  core::management::form_body form{};
  form.add("name", bucket.name);
  if (bucket.bucket_type != bucket_type::unknown) {
    form.add("bucketType", bucket_type_text(bucket.bucket_type));
  }
  form.add("ramQuotaMB", bucket.ram_quota_mb == 0 ? std::uint64_t{ 100 } : bucket.ram_quota_mb);
  if (bucket.num_replicas && bucket.bucket_type != bucket_type::memcached) {
    form.add("replicaNumber", *bucket.num_replicas);
  }
  if (bucket.max_expiry) {
    form.add("maxTTL", *bucket.max_expiry);
  }
  if (bucket.replica_indexes && bucket.bucket_type != bucket_type::ephemeral) {
    form.add_flag("replicaIndex", *bucket.replica_indexes);
  }
  add_history_retention(form, bucket);
  add_flush_to_compression(form, bucket);
  if (bucket.conflict_resolution_type != conflict_resolution_type::unknown) {
    form.add("conflictResolutionType", conflict_resolution_type_text(bucket.conflict_resolution_type));
  }
  add_minimum_durability(form, bucket);
  if (bucket.storage_backend != storage_backend::unknown) {
    form.add("storageBackend", storage_backend_text(bucket.storage_backend));
  }
  return { segment_path{ "/pools/default/buckets" }, form.take() };
}

bucket_create_response
bucket_create_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return decode_bucket_form_reply<bucket_create_response>(
    std::move(ctx), encoded, "Bucket with given name already exists");
}
} // namespace tarnwick::core::operations::management
