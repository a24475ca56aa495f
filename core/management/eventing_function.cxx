#include "core/management/eventing_function.hxx"

#include "core/management/json_record.hxx"

#include <nlohmann/json.hpp>

#include <string_view>
#include <utility>

namespace tarnwick::core::management::eventing {
namespace {
template<typename Enum>
struct named
{
  std::string_view text;
  Enum value;
};

constexpr named<dcp_stream_boundary> stream_boundaries[] = {
  { "everything", dcp_stream_boundary::everything },
  { "from_now", dcp_stream_boundary::from_now },
};
constexpr named<log_level> log_levels[] = {
  { "INFO", log_level::info },   { "ERROR", log_level::error }, { "WARNING", log_level::warning },
  { "DEBUG", log_level::debug }, { "TRACE", log_level::trace },
};
constexpr named<language_compatibility> language_versions[] = {
  { "6.0.0", language_compatibility::v6_0_0 },
  { "6.5.0", language_compatibility::v6_5_0 },
  { "6.6.2", language_compatibility::v6_6_2 },
  { "7.2.0", language_compatibility::v7_2_0 },
};
constexpr named<qryx_consistency> consistencies[] = {
  { "none", qryx_consistency::none },
  { "request", qryx_consistency::request },
};

template<typename Enum, std::size_t N>
const std::string_view*
text_of_enum(Enum value, const named<Enum> (&table)[N]) noexcept
{
  for (const auto& entry : table) {
    if (entry.value == value) {
      return &entry.text;
    }
  }
  return nullptr;
}

// A text of the table; any other text, or any other JSON type, leaves the setting unset.
template<typename Enum, std::size_t N>
std::optional<Enum>
enum_if_known(const json_record& record, std::string_view key, const named<Enum> (&table)[N])
{
  if (auto text = record.text_if_text(key); text) {
    for (const auto& entry : table) {
      if (*text == entry.text) {
        return entry.value;
      }
    }
  }
  return std::nullopt;
}

// Absent: unset; present, null included, it must be a boolean.
std::optional<bool>
present_boolean(const json_record& record, std::string_view key)
{
  if (const auto* v = record.find(key); v != nullptr) {
    return expect_kind(*v, json_kind::boolean, key).get<bool>();
  }
  return std::nullopt;
}

// Any number, cut to a signed 64-bit value.
std::optional<std::int64_t>
present_integer(const json_record& record, std::string_view key)
{
  if (const auto* v = record.find(key); v != nullptr) {
    return number_as<std::int64_t>(*v, key);
  }
  return std::nullopt;
}

// A count read only from a number, which must then be a non-negative integer; anything else
// leaves the setting unset.
template<typename Duration>
std::optional<Duration>
duration_if_number(const json_record& record, std::string_view key)
{
  if (const auto* v = record.find_if(key, json_kind::number); v != nullptr) {
    return Duration{ static_cast<std::int64_t>(
      expect_kind(*v, json_kind::unsigned_integer, key).get<std::uint64_t>()) };
  }
  return std::nullopt;
}

// The texts of an array, its other elements skipped; anything but an array gives none.
std::vector<std::string>
texts_if_array(const json_record& record, std::string_view key)
{
  std::vector<std::string> texts{};
  if (const auto* v = record.find_if(key, json_kind::array); v != nullptr) {
    for (const auto& element : *v) {
      if (element.is_string()) {
        texts.push_back(element.get<std::string>());
      }
    }
  }
  return texts;
}

keyspace
read_keyspace(const json_record& record, std::string_view bucket, std::string_view scope, std::string_view collection)
{
  keyspace read{};
  read.bucket = record.text(bucket);
  read.scope = record.present_text(scope);
  read.collection = record.present_text(collection);
  return read;
}

curl_binding
read_curl_binding(const utils::json::value& value)
{
  const json_record record{ value, "curl" };
  curl_binding read{};
  read.alias = record.text("value");
  read.hostname = record.text("hostname");
  read.allow_cookies = record.boolean("allow_cookies");
  read.validate_ssl_certificate = record.boolean("validate_ssl_certificate");
  const auto auth_type = record.text("auth_type");
  if (auth_type == "basic") {
    read.auth = curl_basic_auth{ record.text("username"), {} };
  } else if (auth_type == "digest") {
    read.auth = curl_digest_auth{ record.text("username"), {} };
  } else if (auth_type == "bearer") {
    read.auth = curl_bearer_auth{ record.text("bearer_key") };
  }
  return read;
}

void
read_bindings(const json_record& depcfg, function& read)
{
  if (const auto* constants = depcfg.find_if("constants", json_kind::array); constants != nullptr) {
    for (const auto& element : *constants) {
      const json_record constant{ element, "constants" };
      read.constant_bindings.push_back({ constant.text("value"), constant.text("literal") });
    }
  }
  if (const auto* buckets = depcfg.find_if("buckets", json_kind::array); buckets != nullptr) {
    for (const auto& element : *buckets) {
      const json_record bucket{ element, "buckets" };
      bucket_binding binding{};
      binding.alias = bucket.text("alias");
      binding.keyspace = read_keyspace(bucket, "bucket_name", "scope_name", "collection_name");
      // "rw" and any text the service may add later read as the default
      binding.access = bucket.text("access") == "r" ? bucket_access::read_only : bucket_access::read_write;
      read.bucket_bindings.push_back(std::move(binding));
    }
  }
  if (const auto* curl = depcfg.find_if("curl", json_kind::array); curl != nullptr) {
    for (const auto& element : *curl) {
      read.curl_bindings.push_back(read_curl_binding(element));
    }
  }
}

settings
read_settings(const json_record& record)
{
  settings read{};
  read.cpp_worker_thread_count = present_integer(record, "cpp_worker_thread_count");
  read.description = record.present_text("description");
  read.ltw_inst_capacity = present_integer(record, "ltw_inst_capacity");
  read.ltw_retry_count = present_integer(record, "ltw_retry_count");
  read.num_timer_partitions = present_integer(record, "num_timer_partitions");
  read.sock_batch_size = present_integer(record, "sock_batch_size");
  read.timer_context_size = present_integer(record, "timer_context_size");
  read.bucket_cache_size = present_integer(record, "bucket_cache_size");
  read.curl_max_allowed_resp_size = present_integer(record, "curl_max_allowed_resp_size");
  read.worker_count = present_integer(record, "worker_count");
  read.app_log_max_size = present_integer(record, "app_log_max_size");
  read.app_log_max_files = present_integer(record, "app_log_max_files");
  read.user_prefix = record.present_text("user_prefix");
  read.app_log_dir = record.present_text("app_log_dir");
  read.qryx_prepare_all = present_boolean(record, "qryx_prepare_all");
  read.enable_applog_rotation = present_boolean(record, "enable_applog_rotation");
  read.tick_duration = duration_if_number<std::chrono::milliseconds>(record, "tick_duration");
  read.bucket_cache_age = duration_if_number<std::chrono::milliseconds>(record, "bucket_cache_age");
  read.checkpoint_interval = duration_if_number<std::chrono::seconds>(record, "checkpoint_interval");
  read.execution_timeout = duration_if_number<std::chrono::seconds>(record, "execution_timeout");
  read.ltw_timeout = duration_if_number<std::chrono::seconds>(record, "ltw_timeout");
  if (const auto* v = record.find_if("deployment_status", json_kind::boolean); v != nullptr) {
    read.deployment_status = v->get<bool>() ? deployment_status::deployed : deployment_status::undeployed;
  }
  if (const auto* v = record.find_if("processing_status", json_kind::boolean); v != nullptr) {
    read.processing_status = v->get<bool>() ? processing_status::running : processing_status::paused;
  }
  read.dcp_stream_boundary = enum_if_known(record, "dcp_stream_boundary", stream_boundaries);
  read.log_level = enum_if_known(record, "log_level", log_levels);
  read.language_compatibility = enum_if_known(record, "language_compatibility", language_versions);
  read.qryx_consistency = enum_if_known(record, "qryx_consistency", consistencies);
  read.handler_headers = texts_if_array(record, "handler_headers");
  read.handler_footers = texts_if_array(record, "handler_footers");
  return read;
}

void
write_keyspace(utils::json::value& depcfg,
               const keyspace& k,
               const char* bucket,
               const char* scope,
               const char* collection)
{
  depcfg[bucket] = k.bucket;
  if (k.scope) {
    depcfg[scope] = *k.scope;
  }
  if (k.collection) {
    depcfg[collection] = *k.collection;
  }
}

utils::json::value
curl_binding_json(const curl_binding& binding)
{
  utils::json::value entry{
    { "value", binding.alias },
    { "hostname", binding.hostname },
    { "allow_cookies", binding.allow_cookies },
    { "validate_ssl_certificate", binding.validate_ssl_certificate },
  };
  if (const auto* basic = std::get_if<curl_basic_auth>(&binding.auth); basic != nullptr) {
    entry["auth_type"] = "basic";
    entry["username"] = basic->username;
    entry["password"] = basic->password;
  } else if (const auto* digest = std::get_if<curl_digest_auth>(&binding.auth); digest != nullptr) {
    entry["auth_type"] = "digest";
    entry["username"] = digest->username;
    entry["password"] = digest->password;
  } else if (const auto* bearer = std::get_if<curl_bearer_auth>(&binding.auth); bearer != nullptr) {
    entry["auth_type"] = "bearer";
    entry["bearer_key"] = bearer->bearer_key;
  } else {
    entry["auth_type"] = "no-auth";
  }
  return entry;
}

utils::json::value
depcfg_json(const function& f)
{
  auto depcfg = utils::json::value::object();
  write_keyspace(depcfg, f.source_keyspace, "source_bucket", "source_scope", "source_collection");
  write_keyspace(depcfg, f.metadata_keyspace, "metadata_bucket", "metadata_scope", "metadata_collection");
  if (!f.constant_bindings.empty()) {
    auto& constants = depcfg["constants"] = utils::json::value::array();
    for (const auto& binding : f.constant_bindings) {
      constants.push_back({ { "value", binding.alias }, { "literal", binding.literal } });
    }
  }
  if (!f.curl_bindings.empty()) {
    auto& curl = depcfg["curl"] = utils::json::value::array();
    for (const auto& binding : f.curl_bindings) {
      curl.push_back(curl_binding_json(binding));
    }
  }
  if (!f.bucket_bindings.empty()) {
    auto& buckets = depcfg["buckets"] = utils::json::value::array();
    for (const auto& binding : f.bucket_bindings) {
      utils::json::value entry = utils::json::value::object();
      entry["alias"] = binding.alias;
      write_keyspace(entry, binding.keyspace, "bucket_name", "scope_name", "collection_name");
      if (binding.access == bucket_access::read_only) {
        entry["access"] = "r";
      } else if (binding.access == bucket_access::read_write) {
        entry["access"] = "rw";
      }
      buckets.push_back(std::move(entry));
    }
  }
  return depcfg;
}

template<typename T>
void
write_if_set(utils::json::value& object, const char* key, const std::optional<T>& value)
{
  if (value) {
    object[key] = *value;
  }
}

template<typename Rep, typename Period>
void
write_if_set(utils::json::value& object,
             const char* key,
             const std::optional<std::chrono::duration<Rep, Period>>& value)
{
  if (value) {
    object[key] = static_cast<std::int64_t>(value->count());
  }
}

template<typename Enum, std::size_t N>
void
write_enum_if_set(utils::json::value& object,
                  const char* key,
                  const std::optional<Enum>& value,
                  const named<Enum> (&table)[N])
{
  if (!value) {
    return;
  }
  if (const auto* text = text_of_enum(*value, table); text != nullptr) {
    object[key] = std::string{ *text };
  }
}

utils::json::value
settings_json(const settings& s)
{
  auto object = utils::json::value::object();
  // the two states are always sent, false when unset
  if (!s.processing_status || *s.processing_status == processing_status::running ||
      *s.processing_status == processing_status::paused) {
    object["processing_status"] = s.processing_status == processing_status::running;
  }
  if (!s.deployment_status || *s.deployment_status == deployment_status::deployed ||
      *s.deployment_status == deployment_status::undeployed) {
    object["deployment_status"] = s.deployment_status == deployment_status::deployed;
  }
  write_if_set(object, "cpp_worker_thread_count", s.cpp_worker_thread_count);
  write_enum_if_set(object, "dcp_stream_boundary", s.dcp_stream_boundary, stream_boundaries);
  write_if_set(object, "description", s.description);
  write_enum_if_set(object, "log_level", s.log_level, log_levels);
  write_enum_if_set(object, "language_compatibility", s.language_compatibility, language_versions);
  write_if_set(object, "execution_timeout", s.execution_timeout);
  write_if_set(object, "ltw_inst_capacity", s.ltw_inst_capacity);
  write_if_set(object, "ltw_retry_count", s.ltw_retry_count);
  write_if_set(object, "ltw_timeout", s.ltw_timeout);
  write_enum_if_set(object, "qryx_consistency", s.qryx_consistency, consistencies);
  write_if_set(object, "num_timer_partitions", s.num_timer_partitions);
  write_if_set(object, "sock_batch_size", s.sock_batch_size);
  write_if_set(object, "tick_duration", s.tick_duration);
  write_if_set(object, "timer_context_size", s.timer_context_size);
  write_if_set(object, "user_prefix", s.user_prefix);
  write_if_set(object, "bucket_cache_size", s.bucket_cache_size);
  write_if_set(object, "bucket_cache_age", s.bucket_cache_age);
  write_if_set(object, "curl_max_allowed_resp_size", s.curl_max_allowed_resp_size);
  write_if_set(object, "qryx_prepare_all", s.qryx_prepare_all);
  write_if_set(object, "worker_count", s.worker_count);
  if (!s.handler_headers.empty()) {
    object["handler_headers"] = s.handler_headers;
  }
  if (!s.handler_footers.empty()) {
    object["handler_footers"] = s.handler_footers;
  }
  write_if_set(object, "enable_applog_rotation", s.enable_applog_rotation);
  write_if_set(object, "app_log_dir", s.app_log_dir);
  write_if_set(object, "app_log_max_size", s.app_log_max_size);
  write_if_set(object, "app_log_max_files", s.app_log_max_files);
  write_if_set(object, "checkpoint_interval", s.checkpoint_interval);
  return object;
}
} // namespace

void
from_json(const utils::json::value& value, function& read)
{
  const json_record record{ value, "function" };
  function f{};
  f.version = record.text("version");
  f.name = record.text("appname");
  f.code = record.text("appcode");
  f.enforce_schema = present_boolean(record, "enforce_schema");
  f.handler_uuid = present_integer(record, "handleruuid");
  f.function_instance_id = record.present_text("function_instance_id");
  if (const auto* depcfg_value = record.find_if("depcfg", json_kind::object); depcfg_value != nullptr) {
    const json_record depcfg{ *depcfg_value, "depcfg" };
    f.source_keyspace = read_keyspace(depcfg, "source_bucket", "source_scope", "source_collection");
    f.metadata_keyspace = read_keyspace(depcfg, "metadata_bucket", "metadata_scope", "metadata_collection");
    read_bindings(depcfg, f);
  }
  if (const auto* settings_value = record.find_if("settings", json_kind::object); settings_value != nullptr) {
    f.settings = read_settings(json_record{ *settings_value, "settings" });
  }
  if (const auto* scope_value = record.find_if("function_scope", json_kind::object); scope_value != nullptr) {
    const json_record scope{ *scope_value, "function_scope" };
    f.function_scope.bucket = scope.present_text("bucket");
    f.function_scope.scope = scope.present_text("scope");
  }
  read = std::move(f);
}

utils::json::value
function_body(const function& f, const std::optional<std::string>& bucket, const std::optional<std::string>& scope)
{
  utils::json::value body{ { "appname", f.name }, { "appcode", f.code } };
  write_if_set(body, "version", f.version);
  write_if_set(body, "enforce_schema", f.enforce_schema);
  write_if_set(body, "handleruuid", f.handler_uuid);
  write_if_set(body, "function_instance_id", f.function_instance_id);
  if (bucket && scope) {
    body["function_scope"] = { { "bucket", *bucket }, { "scope", *scope } };
  }
  body["depcfg"] = depcfg_json(f);
  body["settings"] = settings_json(f.settings);
  return body;
}

bool
in_requested_scope(const function_scope& entry,
                   const std::optional<std::string>& bucket,
                   const std::optional<std::string>& scope) noexcept
{
  if (bucket && scope) {
    return entry.bucket == bucket && entry.scope == scope;
  }
  if (!entry.bucket && !entry.scope) {
    return true;
  }
  return entry.bucket == "*" && entry.scope == "*";
}
} // namespace tarnwick::core::management::eventing
