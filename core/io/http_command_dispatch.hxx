#pragma once

// The session manager's dispatch of HTTP request types: deferral, the command's response handler,
// and the one dispatch step every road to a session takes (execute, the deferred queue, a resend's
// redispatch and the HTTP component): check-out, refused once the manager is closed; the
// configuration snapshot and the session attached; then the send, or the connect step first.
// Included where a request type is executed.

#include "core/error_codes.hxx"
#include "core/error_context/http_error_context.hxx"
#include "core/io/http_command.hxx"
#include "core/io/http_session.hxx"
#include "core/io/http_session_manager.hxx"
#include "core/logger/logger.hxx"

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace tarnwick::core::io {
namespace detail {
template<typename R, typename = void>
struct has_send_to_node : std::false_type
{
};
template<typename R>
struct has_send_to_node<R, std::void_t<decltype(std::declval<const R&>().send_to_node)>> : std::true_type
{
};

// The node a request type asks for ("host:port"), empty when it has no say.
template<typename Request>
std::string
preferred_node_of(const Request& request)
{
  if constexpr (has_send_to_node<Request>::value) {
    return request.send_to_node.value_or(std::string{});
  } else {
    return {};
  }
}

// Where a request of the family may go: its send-to node for the check-out and after a failed
// connect alike.
template<typename Request>
http_session_manager::dispatch_nodes
dispatch_nodes_of(const Request& request)
{
  auto preferred = preferred_node_of(request);
  return { preferred, {}, preferred };
}

template<typename Request>
typename Request::response_type
response_from_error(const Request& request, std::error_code ec)
{
  http_error_context ctx{};
  ctx.ec = ec;
  return request.make_response(std::move(ctx), typename Request::encoded_response_type{});
}

// The command's handler: builds the type's response from what the command knows, hands it to
// the caller, and gives the session back. A make_response that asks for a resend leaves before
// the caller hears anything; the command then sends again on the same session.
template<typename Request, typename Caller>
typename operations::http_command<Request>::handler_type
make_response_handler(std::shared_ptr<http_session_manager> manager,
                      const std::shared_ptr<operations::http_command<Request>>& command,
                      Caller&& caller)
{
  using write_step = typename operations::http_command<Request>::write_step;
  return [manager = std::move(manager),
          weak = std::weak_ptr<operations::http_command<Request>>(command),
          caller = std::forward<Caller>(caller)](bootstrap_result result, io::http_response&& response) mutable {
    auto command = weak.lock();
    if (!command) {
      return;
    }
    const auto ec = error_code_of(result);
    if (const auto* error = std::get_if<impl::bootstrap_error>(&result);
        error != nullptr && ec == errc::common::unambiguous_timeout) {
      TW_LOG_DEBUG("Timeout caused by bootstrap error. code={}, ec_message={}, message={}.",
                   ec.value(),
                   ec.message(),
                   error->message);
    }
    auto ctx = command->error_context(ec);
    ctx.http_status = write_step::status(response);
    ctx.http_body = write_step::body_text(response);
    auto typed = command->request().make_response(std::move(ctx), std::move(response));
    caller(std::move(typed));
    manager->check_in(command->request().type, command->session());
  };
}
} // namespace detail

template<typename Request, typename Handler>
void
http_session_manager::execute(Request request, Handler&& handler, const cluster_credentials& credentials)
{
  static_assert(std::is_same_v<typename Request::encoded_response_type, io::http_response>,
                "the session manager dispatches buffered request types; streamed ones keep the session "
                "until their body is read and go through the HTTP component");
  using response_type = typename Request::response_type;
  utils::movable_function<void(response_type)> caller{ std::forward<Handler>(handler) };
  if (!configured_) {
    defer_command(std::move(request), std::move(caller), credentials);
    return;
  }
  const auto nodes = detail::dispatch_nodes_of(request);
  // a check-out failure is answered before any command exists
  auto [ec, session] = take_session(request.type, credentials, nodes);
  if (ec) {
    caller(detail::response_from_error(request, ec));
    return;
  }
  auto command = make_command(std::move(request));
  command->start(detail::make_response_handler(shared_from_this(), command, std::move(caller)));
  install_redispatch(command, credentials, nodes);
  attach_and_send(std::move(session), command, nodes.failover);
}

template<typename Request, typename Handler>
void
http_session_manager::defer_command(Request request, Handler&& handler, const cluster_credentials& credentials)
{
  using response_type = typename Request::response_type;
  utils::movable_function<void(response_type)> caller{ std::forward<Handler>(handler) };
  if (auto stored = bootstrap_error(); stored) {
    // answered after the lock is gone: the caller may well issue its request again
    caller(detail::response_from_error(request, stored->ec));
    return;
  }
  const auto type = request.type;
  const auto nodes = detail::dispatch_nodes_of(request);
  auto command = make_command(std::move(request));
  command->start(detail::make_response_handler(shared_from_this(), command, std::move(caller)));
  install_redispatch(command, credentials, nodes);
  TW_LOG_DEBUG(
    R"(Adding HTTP request to deferred queue: {}, client_context_id="{}")", type, command->client_context_id());
  deferred_callback action = [self = shared_from_this(), command, credentials, nodes](bootstrap_result result) {
    if (result.index() != 0) {
      command->invoke_handler(std::move(result), io::http_response{});
      return;
    }
    if (command->expired()) {
      // its own deadline answers it
      return;
    }
    self->dispatch_command(command, credentials, nodes);
  };
  std::optional<impl::bootstrap_error> error{};
  if (defer_or_run(action, error) == defer_outcome::failed) {
    command->invoke_handler(error ? bootstrap_result{ *error }
                                  : bootstrap_result{ errc::make_error_code(errc::common::request_canceled) },
                            io::http_response{});
  }
}

template<typename Request>
std::shared_ptr<operations::http_command<Request>>
http_session_manager::make_command(Request&& request)
{
  const auto type = request.type;
  auto command = std::make_shared<operations::http_command<Request>>(
    ctx_, std::move(request), tracer_, meter_, app_telemetry_meter_, default_timeout(type), dispatch_timeout());
  return command;
}

template<typename Command>
void
http_session_manager::dispatch_command(const std::shared_ptr<Command>& command,
                                       const cluster_credentials& credentials,
                                       const dispatch_nodes& nodes)
{
  auto [ec, session] = take_session(command->request().type, credentials, nodes);
  if (ec) {
    command->invoke_handler(ec, typename Command::encoded_response_type{});
    return;
  }
  attach_and_send(std::move(session), command, nodes.failover);
}

template<typename Command>
void
http_session_manager::attach_and_send(std::shared_ptr<http_session> session,
                                      const std::shared_ptr<Command>& command,
                                      const std::string& preferred_node)
{
  command->set_configuration(config_snapshot());
  if (!command->attach_session(session)) {
    // a deadline or a cancel answered it meanwhile: the session goes back unused
    check_in(command->request().type, std::move(session));
    return;
  }
  if (session->is_connected()) {
    command->send_via_session();
  } else {
    connect_then_send(std::move(session), command, preferred_node, false);
  }
}

template<typename Command>
void
http_session_manager::connect_then_send(std::shared_ptr<http_session> session,
                                        std::shared_ptr<Command> command,
                                        const std::string& preferred_node,
                                        bool reconnect)
{
  auto self = shared_from_this();
  auto* raw = session.get();
  // held weakly: the session runs this continuation itself
  raw->connect([self, weak = std::weak_ptr<http_session>(session), command, preferred_node, reconnect]() {
    if (auto session = weak.lock(); session) {
      self->after_connect(std::move(session), command, preferred_node, reconnect);
    }
  });
}

template<typename Command>
void
http_session_manager::after_connect(std::shared_ptr<http_session> session,
                                    const std::shared_ptr<Command>& command,
                                    const std::string& preferred_node,
                                    bool reconnect)
{
  using encoded_response_type = typename Command::encoded_response_type;
  if (session->is_connected()) {
    if (command->expired()) {
      // connected too late: the deadline answers the command, and nothing is sent after it
      session->stop();
      return;
    }
    mark_busy(session);
    // a command answered meanwhile gave this session back with its outcome
    command->send_via_session();
    return;
  }
  if (command->completed() || command->expired()) {
    // answered already, or its deadlines answer it
    return;
  }
  if (closed_) {
    command->invoke_handler(errc::make_error_code(errc::common::request_canceled), encoded_response_type{});
    return;
  }
  if (reconnect && !session->is_stopped()) {
    connect_then_send(std::move(session), command, preferred_node, true);
    return;
  }
  session->stop();
  const auto type = session->type();
  const auto endpoint = choose_node_endpoint(type, preferred_node);
  if (endpoint.port == 0) {
    command->invoke_handler(errc::make_error_code(errc::common::service_not_available), encoded_response_type{});
    return;
  }
  auto next = open_pending_session(type, session->credentials(), endpoint.hostname, endpoint.port, endpoint.node_uuid);
  if (!next) {
    command->invoke_handler(errc::make_error_code(errc::common::request_canceled), encoded_response_type{});
    return;
  }
  if (!command->attach_session(next)) {
    check_in(type, std::move(next));
    return;
  }
  connect_then_send(std::move(next), command, preferred_node, false);
}

template<typename Request>
void
http_session_manager::install_redispatch(const std::shared_ptr<operations::http_command<Request>>& command,
                                         const cluster_credentials& credentials,
                                         const dispatch_nodes& nodes)
{
  command->on_redispatch(
    [weak = weak_from_this(), credentials, nodes](const std::shared_ptr<operations::http_command<Request>>& command) {
      if (auto self = weak.lock(); self) {
        self->redispatch(command, credentials, nodes);
        return;
      }
      // the manager has gone with its cluster
      command->invoke_handler(errc::make_error_code(errc::common::request_canceled),
                              typename operations::http_command<Request>::encoded_response_type{});
    });
}

template<typename Request>
void
http_session_manager::redispatch(const std::shared_ptr<operations::http_command<Request>>& command,
                                 const cluster_credentials& credentials,
                                 const dispatch_nodes& nodes)
{
  // the old session goes back, or is stopped when it cannot be kept; detached first, so that a
  // deadline firing meanwhile does not stop a session that is back in the pool
  auto old = command->session();
  command->set_session(nullptr);
  check_in(command->request().type, std::move(old));
  dispatch_command(command, credentials, nodes);
}
} // namespace tarnwick::core::io
