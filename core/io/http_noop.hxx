#pragma once

#include "core/error_context/http_error_context.hxx"
#include "core/io/http_message.hxx"
#include "core/io/http_request_contract.hxx"
#include "core/topology/service_type.hxx"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnwick::core::operations {
struct http_noop_response
{
  http_error_context ctx{};
};

// Asks a service of a node whether it answers at all; the outcome is the context's error code.
struct http_noop_request
{
  using response_type = http_noop_response;
  using encoded_response_type = io::http_response;
  static constexpr std::string_view operation_name{ "noop" };

  service_type type{};
  std::optional<std::string> client_context_id{};
  std::optional<std::chrono::milliseconds> timeout{};

  // The service's ping path; key-value has none over HTTP (feature_not_available, nothing sent).
  [[nodiscard]] std::error_code encode_to(io::http_request& encoded, const http_command_context& context);
  [[nodiscard]] http_noop_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
  // A ping that runs out of time reads as ambiguous, like any request whose deadline passes.
  [[nodiscard]] bool is_idempotent() const noexcept { return false; }
};
} // namespace tarnwick::core::operations
