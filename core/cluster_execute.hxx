#pragma once

// cluster::execute for the HTTP and the key-value request types: included by whoever executes one.

#include "core/bucket.hxx"
#include "core/bucket_execute.hxx"
#include "core/cluster.hxx"
#include "core/cluster_impl.hxx"
#include "core/error_codes.hxx"
#include "core/error_context/http_error_context.hxx"
#include "core/impl/make_key_value_error_context.hxx"
#include "core/io/http_command_dispatch.hxx"
#include "core/io/http_request_contract.hxx"
#include "core/io/http_session_manager.hxx"
#include "core/io/mcbp_request_contract.hxx"
#include "core/operations/with_legacy_durability.hxx"
#include "core/topology/capabilities.hxx"
#include "core/topology/configuration.hxx"

#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <type_traits>
#include <utility>

namespace tarnwick::core {
namespace detail {
// The reads over several copies of a document run their own steps: they carry
// `static constexpr bool replica_read`, an execute(core, handler) and make_error_response(ec).
template<typename Request, typename = void>
struct is_replica_read : std::false_type
{
};
template<typename Request>
struct is_replica_read<Request, std::void_t<decltype(Request::replica_read)>>
  : std::bool_constant<Request::replica_read>
{
};
template<typename Request>
inline constexpr bool is_replica_read_v = is_replica_read<Request>::value;

// Other compound requests run their own steps the same way; they carry
// `static constexpr bool own_steps`.
template<typename Request, typename = void>
struct declares_own_steps : std::false_type
{
};
template<typename Request>
struct declares_own_steps<Request, std::void_t<decltype(Request::own_steps)>> : std::bool_constant<Request::own_steps>
{
};
template<typename Request>
inline constexpr bool runs_own_steps_v = is_replica_read_v<Request> || declares_own_steps<Request>::value;

// A key-value request that never became a command: its response holds the code and its id.
template<typename Request, typename Handler>
void
answer_key_value_request(const Request& request, Handler& handler, std::error_code ec)
{
  const typename Request::encoded_response_type empty{};
  handler(request.make_response(impl::make_key_value_error_context(ec, request.id), empty));
}

// An rvalue request is moved to its command, an lvalue copied once.
template<typename Request, typename Handler>
void
execute_key_value(cluster_impl& cluster, Request&& request, Handler&& handler)
{
  if (cluster.is_stopped()) {
    return answer_key_value_request(request, handler, errc::make_error_code(errc::network::cluster_closed));
  }
  if (auto b = cluster.lookup_bucket(request.id.bucket()); b) {
    // the reference looked up goes on to the command
    return bucket::execute(std::move(b), std::forward<Request>(request), std::forward<Handler>(handler));
  }
  if (request.id.bucket().empty()) {
    return answer_key_value_request(request, handler, errc::make_error_code(errc::common::bucket_not_found));
  }
  const std::string bucket_name = request.id.bucket();
  cluster.open_bucket(bucket_name,
                      [self = cluster.shared_from_this(),
                       request = std::forward<Request>(request),
                       handler = std::decay_t<Handler>(std::forward<Handler>(handler))](std::error_code ec) mutable {
                        if (ec) {
                          return answer_key_value_request(request, handler, ec);
                        }
                        // a cluster stopped meanwhile answers cluster_closed; a released bucket is opened again
                        execute_key_value(*self, std::move(request), std::move(handler));
                      });
}

// A request type that needs cluster capabilities says so with
// `std::error_code check_capabilities(const std::set<topology::cluster_capability>&) const`.
template<typename R, typename = void>
struct has_capability_gate : std::false_type
{
};
template<typename R>
struct has_capability_gate<R,
                           std::void_t<decltype(std::declval<const R&>().check_capabilities(
                             std::declval<const std::set<topology::cluster_capability>&>()))>> : std::true_type
{
};

// The gate's refusal, or nothing. Before the first configuration the capability set is empty, so
// a request that needs one is refused rather than deferred, unless its gate runs again when it is
// sent: it then waits for the configuration in the deferred queue.
template<typename Request>
std::error_code
capability_refusal(const Request& request, const io::http_session_manager& manager)
{
  if constexpr (has_capability_gate<Request>::value) {
    if (operations::gate_runs_at_send_v<Request> && !manager.is_configured()) {
      return {};
    }
    const auto config = manager.config_snapshot();
    return request.check_capabilities(topology::cluster_capabilities_of(config.get()));
  } else {
    return {};
  }
}

// A request type that needs a capability of its bucket (named by its `bucket_name`) says so with
// `std::optional<topology::bucket_capability> required_bucket_capability() const`.
template<typename R, typename = void>
struct has_bucket_capability_gate : std::false_type
{
};
template<typename R>
struct has_bucket_capability_gate<R, std::void_t<decltype(std::declval<const R&>().required_bucket_capability())>>
  : std::true_type
{
};

// A request type that can tell what its encode_to will refuse, before any step acts on its names,
// offers `std::error_code refusal_before_send() const`.
template<typename R, typename = void>
struct has_refusal_before_send : std::false_type
{
};
template<typename R>
struct has_refusal_before_send<R, std::void_t<decltype(std::declval<const R&>().refusal_before_send())>>
  : std::true_type
{
};
} // namespace detail

template<typename Request, typename Handler>
void
cluster_impl::execute(Request&& request, Handler&& handler)
{
  using request_type = std::decay_t<Request>;
  if constexpr (detail::runs_own_steps_v<request_type>) {
    using response_type = typename request_type::response_type;
    request.execute(shared_from_this(), utils::movable_function<void(response_type)>(std::forward<Handler>(handler)));
  } else if constexpr (operations::is_kv_request_v<request_type>) {
    detail::execute_key_value(*this, std::forward<Request>(request), std::forward<Handler>(handler));
  } else {
    if constexpr (detail::has_bucket_capability_gate<request_type>::value) {
      if (auto wanted = request.required_bucket_capability(); wanted) {
        if constexpr (detail::has_refusal_before_send<request_type>::value) {
          // a name the request refuses opens no bucket of that name: answered at once, nothing sent
          if (auto refused = request.refusal_before_send(); refused) {
            http_error_context ctx{};
            ctx.ec = refused;
            handler(request.make_response(std::move(ctx), typename request_type::encoded_response_type{}));
            return;
          }
        }
        return execute_with_bucket_capability_check(
          request_type{ std::forward<Request>(request) }, *wanted, std::forward<Handler>(handler));
      }
    }
    dispatch_http(std::forward<Request>(request), std::forward<Handler>(handler));
  }
}

template<typename Request, typename Handler>
void
cluster_impl::execute_with_bucket_capability_check(Request request,
                                                   topology::bucket_capability wanted,
                                                   Handler&& handler)
{
  // the bucket is opened first when it is not open; it stays open afterwards
  const std::string bucket_name = request.bucket_name;
  auto check = [self = shared_from_this(),
                wanted,
                request = std::move(request),
                handler = std::decay_t<Handler>(std::forward<Handler>(handler))](
                 std::error_code ec, std::shared_ptr<const topology::configuration> config) mutable {
    if (!ec && (!config || config->bucket_capabilities.count(wanted) == 0)) {
      ec = errc::make_error_code(errc::common::feature_not_available);
    }
    if (!ec) {
      return self->dispatch_http(std::move(request), std::move(handler));
    }
    // nothing was sent: the context holds the refusal alone
    http_error_context ctx{};
    ctx.ec = ec;
    handler(request.make_response(std::move(ctx), typename Request::encoded_response_type{}));
  };
  with_bucket_configuration(bucket_name, std::move(check));
}

template<typename Request, typename Handler>
void
cluster_impl::dispatch_http(Request&& request, Handler&& handler)
{
  using request_type = std::decay_t<Request>;
  std::shared_ptr<io::http_session_manager> manager{};
  cluster_credentials credentials{};
  if (!stopped_) {
    const std::scoped_lock lock(state_mutex_);
    manager = session_manager_;
    credentials = origin_.credentials();
  }
  // answered at once, nothing sent: a closed cluster, or one that lacks what the request needs
  const std::error_code refusal =
    manager ? detail::capability_refusal(request, *manager) : errc::make_error_code(errc::network::cluster_closed);
  if (refusal) {
    http_error_context ctx{};
    ctx.ec = refusal;
    handler(request.make_response(std::move(ctx), typename request_type::encoded_response_type{}));
    return;
  }
  manager->execute(std::forward<Request>(request), std::forward<Handler>(handler), credentials);
}

template<typename Request, typename Handler>
void
cluster::execute(Request request, Handler&& handler) const
{
  if (!impl_) {
    // an empty handle (moved from): every request type hears cluster_closed, nothing is dereferenced
    const auto closed = errc::make_error_code(errc::network::cluster_closed);
    if constexpr (detail::runs_own_steps_v<Request>) {
      return handler(request.make_error_response(closed));
    } else if constexpr (operations::is_kv_request_v<Request>) {
      return detail::answer_key_value_request(request, handler, closed);
    } else {
      http_error_context ctx{};
      ctx.ec = closed;
      return handler(request.make_response(std::move(ctx), typename Request::encoded_response_type{}));
    }
  }
  impl_->execute(std::move(request), std::forward<Handler>(handler));
}

template<typename Request, typename Handler>
void
cluster::execute(operations::with_legacy_durability<Request> request, Handler&& handler) const
{
  request.execute(*this, std::forward<Handler>(handler));
}
} // namespace tarnwick::core
