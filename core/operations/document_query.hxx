#pragma once

#include "core/error_context/statement_error_context.hxx"
#include "core/io/http_message.hxx"
#include "core/io/http_request_contract.hxx"
#include "core/mutation_token.hxx"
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

namespace tarnwick::core {
class query_cache;
} // namespace tarnwick::core

namespace tarnwick::core::operations {
enum class query_scan_consistency
{
  not_bounded = 0,
  request_plus = 1,
};

enum class query_profile
{
  off = 0,
  phases = 1,
  timings = 2,
};

struct query_response
{
  // code, message and the error's reason (code, retry) when it gave one
  using problem = service_problem;

  // elapsed and execution time, result count and size, error and warning counts, and:
  struct metrics_data : statement_metrics
  {
    std::uint64_t sort_count{ 0 };
    std::uint64_t mutation_count{ 0 };
  };

  struct meta_data
  {
    std::string request_id{};
    std::string client_context_id{};
    std::string status{};
    std::optional<metrics_data> metrics{};
    // compact JSON texts
    std::optional<std::string> signature{};
    std::optional<std::string> profile{};
    std::optional<std::vector<problem>> warnings{};
    std::optional<std::vector<problem>> errors{};
  };

  query_error_context ctx{};
  meta_data meta{};
  std::optional<std::string> prepared{};
  // compact JSON text of each row; empty when the rows went to a row callback
  std::vector<std::string> rows{};
  // "host:port" of the node that answered
  std::string served_by_node{};
};

// One statement for the query service. Ad hoc requests send the statement text; prepared ones
// go through the cluster's prepared-statement cache: sent by name once the statement is known,
// else prepared first (executed at once where the cluster can, else the plan is fetched and the
// request sent again by name and plan).
struct query_request
{
  using response_type = query_response;
  using encoded_response_type = io::http_response;
  using row_callback_type = statement_row_callback;
  static constexpr std::string_view operation_name{ "query" };
  // make_response asks for a resend of a stale prepared statement or a fetched plan
  static constexpr bool may_resend{ true };

  service_type type{ service_type::query };
  std::string statement{};
  bool adhoc{ true };
  bool metrics{ false };
  bool readonly{ false };
  bool use_fts{ false };
  bool preserve_expiry{ false };
  std::optional<bool> use_replica{};
  std::optional<std::uint64_t> max_parallelism{};
  std::optional<std::uint64_t> scan_cap{};
  std::optional<std::chrono::milliseconds> scan_wait{};
  std::optional<std::uint64_t> pipeline_batch{};
  std::optional<std::uint64_t> pipeline_cap{};
  std::optional<query_scan_consistency> scan_consistency{};
  std::vector<mutation_token> mutation_state{};
  std::optional<std::string> query_context{};
  std::optional<std::string> client_context_id{};
  std::optional<std::chrono::milliseconds> timeout{};
  // the command's span is started as its child
  std::shared_ptr<tarnwick::tracing::request_span> parent_span{};
  std::optional<query_profile> profile{};
  std::map<std::string, json_string> raw{};
  std::vector<json_string> positional_parameters{};
  std::map<std::string, json_string> named_parameters{};
  // Receives each row of the execution (never those of a plan fetch); the response then holds none.
  row_callback_type row_callback{};
  // "host:port" of the node to send to
  std::optional<std::string> send_to_node{};

  // What one call keeps between its sends; make_response is const to the command.
  mutable query_cache* cache{ nullptr };
  mutable bool extract_encoded_plan{ false };
  std::string encoded_body{};
  // one resend per reason and call: a plan fetched, a prepared statement found stale
  mutable bool resent_for_plan{ false };
  mutable bool resent_for_stale{ false };

  // invalid_argument for an empty parameter name or a value that is not JSON, feature_not_available
  // for use_replica on a cluster without replica reads; nothing is sent then.
  [[nodiscard]] std::error_code encode_to(io::http_request& encoded, const http_command_context& context);
  // Raises priv::retry_http_request to have the request sent again.
  [[nodiscard]] query_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
  // a read-only statement changes nothing when it runs out of time
  [[nodiscard]] bool is_idempotent() const noexcept { return readonly; }

private:
  std::shared_ptr<row_callback_type> shared_row_callback_{};
};
} // namespace tarnwick::core::operations
