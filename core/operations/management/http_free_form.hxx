#pragma once

#include "core/error_context/http_error_context.hxx"
#include "core/io/http_message.hxx"
#include "core/io/http_request_contract.hxx"
#include "core/topology/service_type.hxx"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnwick::core::operations::management {
struct freeform_response
{
  http_error_context ctx{};
  // 0 when no response was read
  std::uint32_t status{ 0 };
  // names lower-cased
  std::map<std::string, std::string> headers{};
  std::string body{};
};

// An arbitrary request to an HTTP service of the cluster; the raw status, headers and body come
// back, whatever the status. The session's own headers ("user-agent", "authorization",
// "content-length") and the command's "client-context-id" replace the caller's of the same name.
struct freeform_request
{
  using response_type = freeform_response;
  using encoded_response_type = io::http_response;
  static constexpr std::string_view operation_name{ "freeform_http" };

  service_type type{};
  std::string method{};
  std::string path{};
  std::map<std::string, std::string> headers{};
  std::string body{};
  std::optional<std::string> client_context_id{};
  std::optional<std::chrono::milliseconds> timeout{};

  // invalid_argument for key-value or an unknown service, nothing sent
  [[nodiscard]] std::error_code encode_to(io::http_request& encoded, const http_command_context& context);
  [[nodiscard]] freeform_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
  // the caller's method may change anything
  [[nodiscard]] bool is_idempotent() const noexcept { return false; }
};
} // namespace tarnwick::core::operations::management
