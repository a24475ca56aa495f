#pragma once

// What every management request type shares: the fields the HTTP command reads (`type`,
// `client_context_id`, `timeout`), and encode_to written from the type's method, path and body.
// A type derives from management_request<itself, its response>, names its `method` and
// `operation_name`, and writes `request_parts parts() const` and `make_response`. A type of
// another service than management names it as `static constexpr service_type service`. Idempotency
// follows from the method unless the type declares is_idempotent() itself; a type whose body
// carries secrets declares `static constexpr bool body_is_secret = true`, and the logs then show
// its body as "[hidden]". A type whose answer must come from the node rather than a cache on the
// way declares `static constexpr bool bypasses_caches = true` ("cache-control: no-cache"); one
// whose capability gate runs on the configuration it is sent with declares
// `static constexpr bool gate_runs_at_send = true` with its `check_capabilities`. A type that asks
// for an answer of one media type names it as `static constexpr std::string_view accept` (the
// "accept" header); one whose content type goes with every request, a body or none, names it as
// `static constexpr std::string_view content_type`. A parts() that throws on a caller's text that
// is no JSON sends nothing and answers parsing_failure.

#include "core/error_codes.hxx"
#include "core/error_context/http_error_context.hxx"
#include "core/io/http_message.hxx"
#include "core/io/http_request_contract.hxx"
#include "core/management/reply_secrecy.hxx"
#include "core/operations/service_path_segment.hxx"
#include "core/topology/capabilities.hxx"
#include "core/topology/service_type.hxx"

#include <chrono>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

namespace tarnwick::core::management {
// The content type of the form bodies.
inline constexpr std::string_view form_content_type{ "application/x-www-form-urlencoded" };
// The content type of the JSON bodies.
inline constexpr std::string_view json_content_type{ "application/json" };

// What one request sends: its path (which may hold a refusal of a name) and, for a form or a
// JSON text, its body. A body is sent with its content type, even when it is empty. A refusal
// of the caller's values (invalid_argument) sends nothing.
struct request_parts
{
  operations::segment_path path;
  std::optional<std::string> form{};
  std::optional<std::string> json{};
  std::error_code refusal{};
};

// The parts of a request refused for a value of the caller's: nothing is sent.
[[nodiscard]] inline request_parts
refused_parts(std::error_code refusal)
{
  return { operations::segment_path{ "/" }, {}, {}, refusal };
}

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
struct declares_accept : std::false_type
{
};
template<typename R>
struct declares_accept<R, std::void_t<decltype(R::accept)>> : std::true_type
{
};

template<typename R, typename = void>
struct declares_content_type : std::false_type
{
};
template<typename R>
struct declares_content_type<R, std::void_t<decltype(R::content_type)>> : std::true_type
{
};

template<typename R, typename = void>
struct declares_no_cache : std::false_type
{
};
template<typename R>
struct declares_no_cache<R, std::void_t<decltype(R::bypasses_caches)>> : std::bool_constant<R::bypasses_caches>
{
};

// The capabilities of the configuration a request is sent with; none before the first one.
[[nodiscard]] const std::set<topology::cluster_capability>&
capabilities_sent_with(const operations::http_command_context& context);

template<typename R, typename = void>
struct declared_service
{
  static constexpr service_type value = service_type::mgmt;
};
template<typename R>
struct declared_service<R, std::void_t<decltype(R::service)>>
{
  static constexpr service_type value = R::service;
};
} // namespace detail

template<typename Derived, typename Response>
struct management_request
{
  using response_type = Response;
  using encoded_response_type = io::http_response;

  // read when a request is made, once Derived is complete
  service_type type{ detail::declared_service<Derived>::value };
  std::optional<std::string> client_context_id{};
  std::optional<std::chrono::milliseconds> timeout{};

  // the parts' refusal, or invalid_argument when a name of the path is refused; nothing is
  // written then
  [[nodiscard]] std::error_code encode_to(io::http_request& encoded, const operations::http_command_context& context)
  {
    const auto& self = static_cast<const Derived&>(*this);
    if constexpr (operations::gate_runs_at_send_v<Derived>) {
      if (auto ec = self.check_capabilities(detail::capabilities_sent_with(context)); ec) {
        return ec;
      }
    }
    std::error_code refused{};
    auto made = made_parts(refused);
    if (refused) {
      return refused;
    }
    auto& parts = *made;
    encoded.method = std::string{ Derived::method };
    encoded.path = parts.path.path();
    std::string_view content_type{};
    if (parts.form) {
      content_type = form_content_type;
      encoded.body = std::move(*parts.form);
    } else if (parts.json) {
      content_type = json_content_type;
      encoded.body = std::move(*parts.json);
    }
    if constexpr (detail::declares_content_type<Derived>::value) {
      content_type = Derived::content_type;
    }
    if (!content_type.empty()) {
      encoded.headers["content-type"] = std::string{ content_type };
    }
    if constexpr (detail::declares_accept<Derived>::value) {
      encoded.headers["accept"] = std::string{ Derived::accept };
    }
    if constexpr (detail::declares_no_cache<Derived>::value) {
      encoded.headers["cache-control"] = "no-cache";
    }
    encoded.secret_body = detail::declares_secret_body<Derived>::value;
    return {};
  }

  [[nodiscard]] bool is_idempotent() const noexcept { return method_is_idempotent(Derived::method); }

  // How its reply is logged when it cannot be read (decode_reply): a reply to a secret body may
  // echo the secret.
  [[nodiscard]] static constexpr reply_secrecy secrecy() noexcept
  {
    return detail::declares_secret_body<Derived>::value ? reply_secrecy::secret : reply_secrecy::open;
  }

  // What encode_to refuses before anything is written (a refused name, a caller's value, a text
  // that is no JSON), asked before a step that acts on the request's names, such as opening its
  // bucket; the capability gate is not asked.
  [[nodiscard]] std::error_code refusal_before_send() const
  {
    std::error_code refused{};
    static_cast<void>(made_parts(refused));
    return refused;
  }

private:
  // The parts, or nothing and `refused` set.
  [[nodiscard]] std::optional<request_parts> made_parts(std::error_code& refused) const
  {
    std::optional<request_parts> made{};
    try {
      made.emplace(static_cast<const Derived&>(*this).parts());
    } catch (const std::exception&) {
      refused = errc::make_error_code(errc::common::parsing_failure);
      return std::nullopt;
    }
    if (made->refusal) {
      refused = made->refusal;
    } else if (auto ec = made->path.error(); ec) {
      refused = ec;
    }
    if (refused) {
      return std::nullopt;
    }
    return made;
  }
};
} // namespace tarnwick::core::management
