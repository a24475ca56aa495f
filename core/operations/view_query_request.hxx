#pragma once

#include "core/error_context/http_error_context.hxx"
#include "core/io/http_message.hxx"
#include "core/io/http_request_contract.hxx"
#include "core/operations/view_query_response.hxx"
#include "core/topology/service_type.hxx"
#include "core/utils/movable_function.hxx"
#include "core/view_query_options.hxx"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarnwick::tracing {
class request_span;
} // namespace tarnwick::tracing

namespace tarnwick::core::operations {
// A query of one view of a design document; the options travel in the query string, the keys in
// the body.
struct document_view_request
{
  using response_type = document_view_response;
  using encoded_response_type = io::http_response;
  static constexpr std::string_view operation_name{ "views" };

  std::string bucket_name{};
  // without the "dev_" prefix
  std::string document_name{};
  std::string view_name{};
  design_document_namespace name_space{ design_document_namespace::development };
  std::optional<std::uint64_t> limit{};
  std::optional<std::uint64_t> skip{};
  std::optional<view_scan_consistency> consistency{};
  // JSON texts
  std::vector<std::string> keys{};
  std::optional<std::string> key{};
  std::optional<std::string> start_key{};
  std::optional<std::string> end_key{};
  std::optional<std::string> start_key_doc_id{};
  std::optional<std::string> end_key_doc_id{};
  std::optional<bool> inclusive_end{};
  std::optional<bool> reduce{};
  std::optional<bool> group{};
  std::optional<std::uint32_t> group_level{};
  bool debug{ false };
  // sent as given (a caller may pass encoded values), after every other entry, in name order
  std::map<std::string, std::string> raw{};
  std::optional<bool> full_set{};
  std::optional<view_sort_order> order{};
  std::optional<view_on_error> on_error{};
  // the entries sent; encode_to appends to it
  std::vector<std::string> query_string{};
  // when set, each row goes here as it arrives and the response collects none
  utils::movable_function<utils::json::stream_control(std::string&&)> row_callback{};
  std::optional<std::string> client_context_id{};
  std::optional<std::chrono::milliseconds> timeout{};
  std::shared_ptr<tarnwick::tracing::request_span> parent_span{};

  service_type type{ service_type::views };

  // invalid_argument, nothing sent: a bucket, design document or view name that is "." or ".."
  // (or empty), a raw entry holding a space or a control character, a key that is no JSON.
  [[nodiscard]] std::error_code encode_to(io::http_request& encoded, const http_command_context& context);
  [[nodiscard]] document_view_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
  // a view that times out may still be computing
  [[nodiscard]] bool is_idempotent() const noexcept { return false; }
};
} // namespace tarnwick::core::operations
