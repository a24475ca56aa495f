#pragma once

// One eventing function as the eventing service keeps it: its code, the keyspaces it follows and
// keeps its metadata in, its bindings (buckets, HTTP endpoints, constants), its settings and the
// scope it belongs to. Read from the service's JSON by get and get all; written as the body of
// an upsert, where the curl bindings' passwords and bearer keys travel.

#include "core/utils/json.hxx"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick::core::management::eventing {
// JSON: true is deployed
enum class deployment_status : std::uint32_t
{
  deployed = 0,
  undeployed = 1,
};

// JSON: true is running
enum class processing_status : std::uint32_t
{
  running = 0,
  paused = 1,
};

enum class dcp_stream_boundary : std::uint32_t
{
  everything = 0,
  from_now = 1,
};

enum class log_level : std::uint32_t
{
  info = 0,
  error = 1,
  warning = 2,
  debug = 3,
  trace = 4,
};

enum class language_compatibility : std::uint32_t
{
  v6_0_0 = 0,
  v6_5_0 = 1,
  v6_6_2 = 2,
  v7_2_0 = 3,
};

enum class qryx_consistency : std::uint32_t
{
  none = 0,
  request = 1,
};

enum class bucket_access : std::uint32_t
{
  read_only = 0,
  read_write = 1,
};

struct keyspace
{
  std::string bucket{};
  std::optional<std::string> scope{};
  std::optional<std::string> collection{};
};

struct constant_binding
{
  std::string alias{};
  std::string literal{};
};

struct bucket_binding
{
  std::string alias{};
  eventing::keyspace keyspace{};
  bucket_access access{ bucket_access::read_write };
};

struct curl_no_auth
{};

struct curl_basic_auth
{
  std::string username{};
  std::string password{};
};

struct curl_digest_auth
{
  std::string username{};
  std::string password{};
};

struct curl_bearer_auth
{
  std::string bearer_key{};
};

struct curl_binding
{
  std::string alias{};
  std::string hostname{};
  bool allow_cookies{ false };
  bool validate_ssl_certificate{ true };
  // the caller's credentials for the endpoint; they leave the process only in an upsert body
  std::variant<curl_no_auth, curl_basic_auth, curl_digest_auth, curl_bearer_auth> auth{};
};

struct settings
{
  std::optional<std::int64_t> cpp_worker_thread_count{};
  std::optional<eventing::dcp_stream_boundary> dcp_stream_boundary{};
  std::optional<std::string> description{};
  std::optional<eventing::deployment_status> deployment_status{};
  std::optional<eventing::processing_status> processing_status{};
  std::optional<eventing::log_level> log_level{};
  std::optional<eventing::language_compatibility> language_compatibility{};
  std::optional<std::chrono::seconds> execution_timeout{};
  std::optional<std::int64_t> ltw_inst_capacity{};
  std::optional<std::int64_t> ltw_retry_count{};
  std::optional<std::chrono::seconds> ltw_timeout{};
  std::optional<eventing::qryx_consistency> qryx_consistency{};
  std::optional<std::int64_t> num_timer_partitions{};
  std::optional<std::int64_t> sock_batch_size{};
  std::optional<std::chrono::milliseconds> tick_duration{};
  std::optional<std::int64_t> timer_context_size{};
  std::optional<std::string> user_prefix{};
  std::optional<std::int64_t> bucket_cache_size{};
  std::optional<std::chrono::milliseconds> bucket_cache_age{};
  std::optional<std::int64_t> curl_max_allowed_resp_size{};
  std::optional<bool> qryx_prepare_all{};
  std::optional<std::int64_t> worker_count{};
  std::vector<std::string> handler_headers{};
  std::vector<std::string> handler_footers{};
  std::optional<bool> enable_applog_rotation{};
  std::optional<std::string> app_log_dir{};
  std::optional<std::int64_t> app_log_max_size{};
  std::optional<std::int64_t> app_log_max_files{};
  std::optional<std::chrono::seconds> checkpoint_interval{};
};

// The bucket and scope a function belongs to; both absent for a function of the whole cluster.
struct function_scope
{
  std::optional<std::string> bucket{};
  std::optional<std::string> scope{};
};

struct function
{
  std::string name{};
  std::string code{};
  keyspace metadata_keyspace{};
  keyspace source_keyspace{};
  std::optional<std::string> version{};
  std::optional<bool> enforce_schema{};
  std::optional<std::int64_t> handler_uuid{};
  std::optional<std::string> function_instance_id{};
  std::vector<bucket_binding> bucket_bindings{};
  std::vector<curl_binding> curl_bindings{};
  std::vector<constant_binding> constant_bindings{};
  eventing::settings settings{};
  eventing::function_scope function_scope{};
};

// Reads a function from the service's JSON. Throws reply_shape_error (json_record.hxx) for a
// member that must be there and is not, or one of the wrong JSON type; nothing is assigned then.
// Passwords are never read: a function read back holds empty ones.
void
from_json(const utils::json::value& value, function& read);

// The upsert body: the function, with "function_scope" from `bucket` and `scope` when both are
// given (the function's own scope is not written).
[[nodiscard]] utils::json::value
function_body(const function& f, const std::optional<std::string>& bucket, const std::optional<std::string>& scope);

// Whether a listed function (or status entry) of `entry` belongs to what a request names: with
// both `bucket` and `scope`, exactly that scope; otherwise the functions of the whole cluster
// (no scope, or "*" and "*").
[[nodiscard]] bool
in_requested_scope(const function_scope& entry,
                   const std::optional<std::string>& bucket,
                   const std::optional<std::string>& scope) noexcept;
} // namespace tarnwick::core::management::eventing
