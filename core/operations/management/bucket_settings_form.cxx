#include "core/operations/management/bucket_settings_form.hxx"

#include "core/error_codes.hxx"
#include "core/management/json_record.hxx"

#include <nlohmann/json.hpp>

namespace tarnwick::core::operations::management {
using namespace core::management::bucket;

void
add_history_retention(core::management::form_body& form, const bucket_settings& bucket)
{
  if (bucket.history_retention_collection_default) {
    form.add_boolean("historyRetentionCollectionDefault", *bucket.history_retention_collection_default);
  }
  if (bucket.history_retention_bytes) {
    form.add("historyRetentionBytes", *bucket.history_retention_bytes);
  }
  if (bucket.history_retention_seconds) {
    form.add("historyRetentionSeconds", *bucket.history_retention_seconds);
  }
}

void
add_flush_to_compression(core::management::form_body& form, const bucket_settings& bucket)
{
  if (bucket.flush_enabled) {
    form.add_flag("flushEnabled", *bucket.flush_enabled);
  }
  if (bucket.num_vbuckets) {
    form.add("numVBuckets", *bucket.num_vbuckets);
  }
  if (bucket.eviction_policy != eviction_policy::unknown) {
    form.add("evictionPolicy", eviction_policy_text(bucket.eviction_policy));
  }
  if (bucket.compression_mode != compression_mode::unknown) {
    form.add("compressionMode", compression_mode_text(bucket.compression_mode));
  }
}

void
add_minimum_durability(core::management::form_body& form, const bucket_settings& bucket)
{
  if (bucket.minimum_durability_level) {
    form.add("durabilityMinLevel", durability_level_text(*bucket.minimum_durability_level));
  }
}
std::string
read_bucket_error_messages(const utils::json::value& reply, std::string_view exists_text, std::error_code& ec)
{
  using core::management::json_kind;
  const core::management::json_record record{ reply, "reply" };
  const auto* errors = record.find("errors");
  if (errors == nullptr) {
    return {};
  }
  std::string joined{};
  for (const auto& [name, message] : core::management::expect_kind(*errors, json_kind::object, "errors").items()) {
    const auto text = core::management::text_of(message, name);
    if (!exists_text.empty() && text.find(exists_text) != std::string::npos) {
      ec = errc::make_error_code(errc::management::bucket_exists);
    }
    if (!joined.empty()) {
      joined.append(". ");
    }
    joined.append(text);
  }
  return joined;
}
} // namespace tarnwick::core::operations::management
