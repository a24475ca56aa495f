#pragma once

// What a type must offer to travel as a key-value command, checked when the command is
// instantiated: a type that lacks a piece fails to build with a message that names it.

#include "core/document_id.hxx"
#include "core/error_context/key_value_error_context.hxx"
#include "core/io/kv_request_traits.hxx"
#include "core/io/mcbp_context.hxx"
#include "core/io/request_parent_span.hxx"
#include "core/io/retry_context.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/durability_level.hxx"
#include "core/protocol/request_body.hxx"
#include "core/protocol/response_frame.hxx"

#include <chrono>
#include <cstdint>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

namespace tarnwick::core::operations {
namespace detail {
template<typename R, typename = void>
struct has_kv_traits : std::false_type
{
};
template<typename R>
struct has_kv_traits<R, std::void_t<decltype(R::traits)>>
  : std::is_same<std::remove_cv_t<decltype(R::traits)>, kv_request_traits>
{
};

template<typename R, typename = void>
struct has_kv_record : std::false_type
{
};
template<typename R>
struct has_kv_record<R,
                     std::void_t<decltype(std::declval<R&>().id),
                                 decltype(std::declval<R&>().partition),
                                 decltype(std::declval<R&>().opaque),
                                 decltype(std::declval<R&>().timeout),
                                 decltype(std::declval<R&>().retries)>>
  : std::bool_constant<std::is_same_v<decltype(std::declval<R&>().id), document_id> &&
                       std::is_same_v<decltype(std::declval<R&>().partition), std::uint16_t> &&
                       std::is_same_v<decltype(std::declval<R&>().opaque), std::uint32_t> &&
                       std::is_same_v<decltype(std::declval<R&>().timeout), std::optional<std::chrono::milliseconds>>>
{
};

template<typename R, typename = void>
struct has_kv_types : std::false_type
{
};
template<typename R>
struct has_kv_types<
  R,
  std::void_t<typename R::encoded_request_type, typename R::encoded_response_type, typename R::response_type>>
  : std::bool_constant<protocol::is_request_body_v<typename R::encoded_request_type::body_type> &&
                       protocol::is_response_body_v<typename R::encoded_response_type::body_type>>
{
};

template<typename R, typename = void>
struct has_kv_encode_to : std::false_type
{
};
template<typename R>
struct has_kv_encode_to<
  R,
  std::void_t<decltype(std::declval<R&>().encode_to(std::declval<typename R::encoded_request_type&>(),
                                                    std::declval<mcbp_context&&>()))>>
  : std::is_same<decltype(std::declval<R&>().encode_to(std::declval<typename R::encoded_request_type&>(),
                                                       std::declval<mcbp_context&&>())),
                 std::error_code>
{
};

template<typename R, typename = void>
struct has_kv_make_response : std::false_type
{
};
template<typename R>
struct has_kv_make_response<R,
                            std::void_t<decltype(std::declval<const R&>().make_response(
                              std::declval<key_value_error_context&&>(),
                              std::declval<const typename R::encoded_response_type&>()))>>
  : std::is_same<decltype(std::declval<const R&>().make_response(
                   std::declval<key_value_error_context&&>(),
                   std::declval<const typename R::encoded_response_type&>())),
                 typename R::response_type>
{
};
template<typename R, typename = void>
struct has_kv_durability_level : std::false_type
{
};
template<typename R>
struct has_kv_durability_level<R, std::void_t<decltype(std::declval<R&>().durability_level)>>
  : std::is_same<decltype(std::declval<R&>().durability_level), protocol::durability_level>
{
};
} // namespace detail

// Key-value request types are told from the HTTP ones by their traits row.
template<typename R>
inline constexpr bool is_kv_request_v = detail::has_kv_traits<R>::value;

template<typename R>
struct check_kv_request
{
  static_assert(detail::has_kv_traits<R>::value,
                "key-value request type: needs `static constexpr kv_request_traits traits`");
  static_assert(detail::has_kv_record<R>::value,
                "key-value request type: needs `document_id id`, `std::uint16_t partition`, `std::uint32_t "
                "opaque`, `std::optional<std::chrono::milliseconds> timeout` and `retries`");
  static_assert(detail::has_kv_types<R>::value,
                "key-value request type: needs `encoded_request_type` (a client_request of a request body), "
                "`encoded_response_type` (a client_response of a response body) and `response_type`");
  static_assert(detail::has_kv_encode_to<R>::value,
                "key-value request type: needs `std::error_code encode_to(encoded_request_type&, mcbp_context&&)`");
  static_assert(detail::has_kv_make_response<R>::value,
                "key-value request type: needs `response_type make_response(key_value_error_context&&, const "
                "encoded_response_type&) const`");
  static_assert(!R::traits.durability || detail::has_kv_durability_level<R>::value,
                "key-value request type: a request whose traits say durability needs `protocol::durability_level "
                "durability_level`");
  static constexpr bool idempotent = R::traits.idempotent;
  static_assert(std::is_same_v<std::decay_t<decltype(std::declval<R&>().retries)>, io::retry_context<idempotent>>,
                "key-value request type: `retries` must be an io::retry_context of the traits' idempotency");
  static_assert(R::traits.opcode == R::encoded_request_type::body_type::opcode &&
                  R::traits.opcode == R::encoded_response_type::body_type::opcode,
                "key-value request type: the traits' opcode must be its bodies' opcode");
  static constexpr bool value = true;
};
} // namespace tarnwick::core::operations
