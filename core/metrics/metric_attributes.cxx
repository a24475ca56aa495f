#include "core/metrics/metric_attributes.hxx"

#include "core/error_codes.hxx"
#include "core/tracing/span_names.hxx"

#include <cstdint>
#include <string_view>

namespace tarnwick::core::metrics {
// The meter's service names: the spans' service values, but kv named too and a value outside
// the enumeration left empty.
std::string_view
service_tag(service_type service)
{
  if (service == service_type::kv) {
    return "kv";
  }
  if (static_cast<std::uint8_t>(service) > static_cast<std::uint8_t>(service_type::eventing)) {
    return {};
  }
  return tracing::service_attribute_value(service);
}

namespace {
void
add_if_present(std::map<std::string, std::string>& tags, const char* key, const std::optional<std::string>& value)
{
  if (value) {
    tags.try_emplace(key, *value);
  }
}
} // namespace

std::string
outcome_name(std::error_code ec)
{
  if (ec.value() == 0) {
    return "Success";
  }
  if (ec.value() >= 1000) {
    return "TarnwickError";
  }
  if (ec.category() == core::impl::field_level_encryption_category() &&
      ec.value() == static_cast<int>(errc::field_level_encryption::generic_cryptography_failure)) {
    return "CryptoError";
  }
  // Messages read "name_of_code (value)": the name before the first space, in camel case.
  const auto message = ec.message();
  const auto word = std::string_view{ message }.substr(0, message.find(' '));
  std::string outcome{};
  outcome.reserve(word.size());
  bool upper_next = true;
  for (const char c : word) {
    if (c == '_') {
      upper_next = true;
      continue;
    }
    // ASCII only: the locale must not change a tag value.
    outcome.push_back(upper_next && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper_next = false;
  }
  return outcome;
}

std::map<std::string, std::string>
metric_attributes::encode() const
{
  std::map<std::string, std::string> tags{
    { "db.tarnwick.service", std::string{ service_tag(service) } },
    { "db.operation", operation },
    { "outcome", outcome_name(ec) },
  };
  add_if_present(tags, "db.tarnwick.cluster_name", cluster_name);
  add_if_present(tags, "db.tarnwick.cluster_uuid", cluster_uuid);
  add_if_present(tags, "db.name", bucket_name);
  add_if_present(tags, "db.tarnwick.scope", scope_name);
  add_if_present(tags, "db.tarnwick.collection", collection_name);
  return tags;
}
} // namespace tarnwick::core::metrics
