#pragma once

// What a type must offer to travel as an HTTP command, checked when the command is instantiated:
// a type that lacks a piece fails to build with a message that names it.

#include "core/bootstrap_result.hxx"
#include "core/error_context/http_error_context.hxx"
#include "core/io/http_message.hxx"
#include "core/topology/service_type.hxx"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

namespace tarnwick::core {
struct cluster_options;
class query_cache;
namespace topology {
struct configuration;
} // namespace topology
namespace io {
class http_streaming_response;
} // namespace io
} // namespace tarnwick::core

namespace tarnwick::core::operations {
// What encode_to sees: the configuration as it stood when the request was dispatched (a
// snapshot, never the manager's live map, which another thread may be replacing), the options,
// the query cache and the node that carries the request.
struct http_command_context
{
  std::shared_ptr<const topology::configuration> config{};
  const cluster_options& options;
  query_cache& cache;
  std::string hostname{};
  std::uint16_t port{ 0 };
};

namespace detail {
template<typename R, typename = void>
struct has_service_type : std::false_type
{
};
template<typename R>
struct has_service_type<R, std::void_t<decltype(service_type{ std::declval<const R&>().type })>> : std::true_type
{
};

template<typename R, typename = void>
struct has_optional_timeout : std::false_type
{
};
template<typename R>
struct has_optional_timeout<R, std::void_t<decltype(std::declval<const R&>().timeout)>>
  : std::is_same<std::decay_t<decltype(std::declval<const R&>().timeout)>, std::optional<std::chrono::milliseconds>>
{
};

template<typename R, typename = void>
struct has_optional_client_context_id : std::false_type
{
};
template<typename R>
struct has_optional_client_context_id<R, std::void_t<decltype(std::declval<const R&>().client_context_id)>>
  : std::is_same<std::decay_t<decltype(std::declval<const R&>().client_context_id)>, std::optional<std::string>>
{
};

template<typename R, typename = void>
struct has_response_types : std::false_type
{
};
template<typename R>
struct has_response_types<R, std::void_t<typename R::response_type, typename R::encoded_response_type>>
  : std::bool_constant<std::is_same_v<typename R::encoded_response_type, io::http_response> ||
                       std::is_same_v<typename R::encoded_response_type, io::http_streaming_response>>
{
};

template<typename R, typename = void>
struct has_encode_to : std::false_type
{
};
template<typename R>
struct has_encode_to<R,
                     std::void_t<decltype(std::declval<R&>().encode_to(std::declval<io::http_request&>(),
                                                                       std::declval<const http_command_context&>()))>>
  : std::is_convertible<decltype(std::declval<R&>().encode_to(std::declval<io::http_request&>(),
                                                              std::declval<const http_command_context&>())),
                        std::error_code>
{
};

template<typename R, typename = void>
struct has_make_response : std::false_type
{
};
template<typename R>
struct has_make_response<
  R,
  std::void_t<typename R::response_type,
              typename R::encoded_response_type,
              decltype(std::declval<const R&>().make_response(std::declval<http_error_context&&>(),
                                                              std::declval<typename R::encoded_response_type&&>()))>>
  : std::is_same<decltype(std::declval<const R&>().make_response(std::declval<http_error_context&&>(),
                                                                 std::declval<typename R::encoded_response_type&&>())),
                 typename R::response_type>
{
};

template<typename R, typename = void>
struct has_idempotency : std::false_type
{
};
template<typename R>
struct has_idempotency<R, std::void_t<decltype(std::declval<const R&>().is_idempotent())>>
  : std::is_convertible<decltype(std::declval<const R&>().is_idempotent()), bool>
{
};

template<typename R, typename = void>
struct has_operation_name : std::false_type
{
};
template<typename R>
struct has_operation_name<R, std::void_t<decltype(std::string_view{ R::operation_name })>> : std::true_type
{
};

template<typename R, typename = void>
struct declares_resends : std::false_type
{
};
template<typename R>
struct declares_resends<R, std::void_t<decltype(R::may_resend)>> : std::bool_constant<R::may_resend>
{
};

template<typename R, typename = void>
struct declares_gate_at_send : std::false_type
{
};
template<typename R>
struct declares_gate_at_send<R, std::void_t<decltype(R::gate_runs_at_send)>> : std::bool_constant<R::gate_runs_at_send>
{
};
} // namespace detail

// True when R's encode_to runs its capability gate (`check_capabilities`) again on the
// configuration it is sent with (R declares `static constexpr bool gate_runs_at_send = true`).
template<typename R>
inline constexpr bool gate_runs_at_send_v = detail::declares_gate_at_send<R>::value;

// True when R's make_response may raise priv::retry_http_request (R declares `static constexpr
// bool may_resend = true`); the command then keeps one span over the resends.
template<typename R>
inline constexpr bool may_resend_v = detail::declares_resends<R>::value;

// True when R can be carried by http_command.
template<typename R>
inline constexpr bool is_http_request_v =
  detail::has_service_type<R>::value&& detail::has_optional_timeout<R>::value&& detail::has_optional_client_context_id<
    R>::value&& detail::has_response_types<R>::value&& detail::has_encode_to<R>::value&&
    detail::has_make_response<R>::value&& detail::has_idempotency<R>::value&& detail::has_operation_name<R>::value;

// Instantiated by the command: each missing piece is reported on its own.
template<typename R>
struct check_http_request
{
  static_assert(detail::has_service_type<R>::value,
                "HTTP request type: needs a `service_type type` member (it selects the service's row)");
  static_assert(detail::has_optional_timeout<R>::value,
                "HTTP request type: needs a `std::optional<std::chrono::milliseconds> timeout` member");
  static_assert(detail::has_optional_client_context_id<R>::value,
                "HTTP request type: needs a `std::optional<std::string> client_context_id` member");
  static_assert(detail::has_response_types<R>::value,
                "HTTP request type: needs `response_type` and `encoded_response_type` (io::http_response or "
                "io::http_streaming_response)");
  static_assert(detail::has_encode_to<R>::value,
                "HTTP request type: needs `std::error_code encode_to(io::http_request&, const "
                "operations::http_command_context&)`");
  static_assert(detail::has_make_response<R>::value,
                "HTTP request type: needs `response_type make_response(http_error_context&&, "
                "encoded_response_type&&) const`");
  static_assert(detail::has_idempotency<R>::value, "HTTP request type: needs `bool is_idempotent() const`");
  static_assert(detail::has_operation_name<R>::value,
                "HTTP request type: needs `static constexpr std::string_view operation_name` (its name in metrics)");
  static constexpr bool value = true;
};
} // namespace tarnwick::core::operations
