#pragma once

#include "core/error_context/statement_error_context.hxx"
#include "core/io/http_message.hxx"
#include "core/io/http_request_contract.hxx"
#include "core/operations/service_reply.hxx"
#include "core/operations/statement_body.hxx"
#include "core/topology/service_type.hxx"
#include "core/tracing/request_span.hxx"
#include "core/utils/json_string.hxx"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarnwick::core::operations {
enum class analytics_scan_consistency
{
  not_bounded = 0,
  request_plus = 1,
};

enum class analytics_status
{
  running = 0,
  success = 1,
  errors = 2,
  completed = 3,
  stopped = 4,
  timedout = 5,
  closed = 6,
  fatal = 7,
  aborted = 8,
  unknown = 9,
};

struct analytics_response
{
  struct problem
  {
    std::uint64_t code{ 0 };
    std::string message{};
  };

  // elapsed and execution time, result count and size, error and warning counts, and:
  struct metrics_data : statement_metrics
  {
    std::uint64_t processed_objects{ 0 };
  };

  struct meta_data
  {
    std::string request_id{};
    std::string client_context_id{};
    analytics_status status{ analytics_status::running };
    metrics_data metrics{};
    // compact JSON text
    std::optional<std::string> signature{};
    std::vector<problem> errors{};
    std::vector<problem> warnings{};
  };

  analytics_error_context ctx{};
  meta_data meta{};
  // compact JSON text of each row; empty when the rows went to a row callback
  std::vector<std::string> rows{};
};

// One statement for the analytics service ("/query/service" on its port).
struct analytics_request
{
  using response_type = analytics_response;
  using encoded_response_type = io::http_response;
  using row_callback_type = statement_row_callback;
  static constexpr std::string_view operation_name{ "analytics" };

  service_type type{ service_type::analytics };
  std::string statement{};
  bool readonly{ false };
  // sent as the header "analytics-priority: -1"
  bool priority{ false };
  std::optional<std::string> bucket_name{};
  std::optional<std::string> scope_name{};
  // sent unchanged as the query context; wins over bucket_name and scope_name
  std::optional<std::string> scope_qualifier{};
  std::optional<analytics_scan_consistency> scan_consistency{};
  std::map<std::string, json_string> raw{};
  std::vector<json_string> positional_parameters{};
  std::map<std::string, json_string> named_parameters{};
  // receives each row; the response then holds none
  row_callback_type row_callback{};
  std::optional<std::string> client_context_id{};
  std::optional<std::chrono::milliseconds> timeout{};
  // the command's span is started as its child
  std::shared_ptr<tarnwick::tracing::request_span> parent_span{};
  // the body sent, for the error context
  std::string encoded_body{};

  // invalid_argument for an empty parameter name, a value that is not JSON or a backtick in the
  // bucket or scope name; nothing is sent then.
  [[nodiscard]] std::error_code encode_to(io::http_request& encoded, const http_command_context& context);
  [[nodiscard]] analytics_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
  // a read-only statement changes nothing when it runs out of time
  [[nodiscard]] bool is_idempotent() const noexcept { return readonly; }
};

// The status of a reply's "status" text; unknown for any other text.
[[nodiscard]] analytics_status
analytics_status_from_text(std::string_view text);
} // namespace tarnwick::core::operations
