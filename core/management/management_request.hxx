#pragma once

// What every management request type shares: the fields the HTTP command reads (`type`,
// `client_context_id`, `timeout`), and encode_to written from the type's method, path and body.
// A type derives from management_request<itself, its response>, names its `method` and
// `operation_name`, and writes `request_parts parts() const` and `make_response`. Idempotency
// follows from the method unless the type declares is_idempotent() itself; a type whose body
// carries secrets declares `static constexpr bool body_is_secret = true`, and the logs then show
// its body as "[hidden]". A type of another service than management names it with
// `static constexpr service_type service`.

#include "core/error_context/http_error_context.hxx"
#include "core/io/http_message.hxx"
#include "core/io/http_request_contract.hxx"
#include "core/operations/service_path_segment.hxx"
#include "core/topology/service_type.hxx"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

namespace tarnwick::core::management {
// The content type of the form bodies.
inline constexpr std::string_view form_content_type{ "application/x-www-form-urlencoded" };

// What one request sends: its path (which may hold a refusal of a name) and, for a form, its
// body. A form body is sent with the form content type, even when it is empty.
struct request_parts
{
  operations::segment_path path;
  std::optional<std::string> form{};
  // a field the caller set to a value the service cannot take: nothing is sent
  std::error_code refusal{};
};

// GET, HEAD, PUT, DELETE and OPTIONS may be sent twice with the effect of once.
[[nodiscard]] constexpr bool
method_is_idempotent(std::string_view method) noexcept
{
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS";
}

namespace detail {
template<typename R, typename = void>
struct declares_secret_body : std::false_type
{
};
template<typename R>
struct declares_secret_body<R, std::void_t<decltype(R::body_is_secret)>> : std::bool_constant<R::body_is_secret>
{
};

template<typename R, typename = void>
struct declared_service
{
  static constexpr service_type value{ service_type::mgmt };
};
template<typename R>
struct declared_service<R, std::void_t<decltype(R::service)>>
{
  static constexpr service_type value{ R::service };
};
} // namespace detail

template<typename Derived, typename Response>
struct management_request
{
  using response_type = Response;
  using encoded_response_type = io::http_response;

  service_type type{ detail::declared_service<Derived>::value };
  std::optional<std::string> client_context_id{};
  std::optional<std::chrono::milliseconds> timeout{};

  // the part's refusal, or invalid_argument when a name of the path is refused; nothing is
  // written then
  [[nodiscard]] std::error_code encode_to(io::http_request& encoded,
                                          const operations::http_command_context& /* context */)
  {
    auto parts = static_cast<const Derived&>(*this).parts();
    if (parts.refusal) {
      return parts.refusal;
    }
    if (auto ec = parts.path.error(); ec) {
      return ec;
    }
    encoded.method = std::string{ Derived::method };
    encoded.path = parts.path.path();
    if (parts.form) {
      encoded.headers["content-type"] = std::string{ form_content_type };
      encoded.body = std::move(*parts.form);
    }
    encoded.secret_body = detail::declares_secret_body<Derived>::value;
    return {};
  }

  [[nodiscard]] bool is_idempotent() const noexcept { return method_is_idempotent(Derived::method); }
};
} // namespace tarnwick::core::management
