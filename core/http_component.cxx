#include "core/http_component.hxx"

#include "core/cluster_options.hxx"
#include "core/error_codes.hxx"
#include "core/io/http_command.hxx"
#include "core/io/http_command_dispatch.hxx"
#include "core/io/http_message.hxx"
#include "core/io/http_session.hxx"
#include "core/io/http_session_manager.hxx"
#include "core/io/http_streaming_response.hxx"
#include "core/logger/logger.hxx"
#include "core/pending_operation_connection_info.hxx"

#include <chrono>
#include <mutex>
#include <utility>

namespace tarnwick::core {
namespace {
using clock = std::chrono::steady_clock;

std::error_code
request_canceled()
{
  return errc::make_error_code(errc::common::request_canceled);
}

// The component's request as a request type of the command family: sent as the Quellar client
// made it, answered with the encoded response itself.
template<typename EncodedResponse>
struct component_request
{
  using response_type = EncodedResponse;
  using encoded_response_type = EncodedResponse;
  static constexpr std::string_view operation_name{ "http_component" };

  service_type type{};
  std::optional<std::string> client_context_id{};
  std::optional<std::chrono::milliseconds> timeout{};
  http_request source{};

  explicit component_request(const http_request& request)
    : type{ request.type }
    , client_context_id{ request.client_context_id }
    , timeout{ request.timeout }
    , source{ request }
  {
  }

  std::error_code encode_to(io::http_request& encoded, const operations::http_command_context& /* context */)
  {
    encoded.method = source.method;
    encoded.path = source.path;
    encoded.headers = source.headers;
    encoded.body = source.body;
    return {};
  }

  EncodedResponse make_response(http_error_context&& /* ctx */, EncodedResponse&& response) const
  {
    return std::move(response);
  }

  // a request that changes nothing on the server times out unambiguously
  bool is_idempotent() const { return source.is_read_only; }
};

// The two ways the component answers. The write itself is the command's write step for the
// response type; what differs here is the callback's shape and when the session goes back: a
// buffered exchange is over with its callback, a streamed one once its body has been read.
struct streaming_traits
{
  using callback = http_component::streaming_callback;
  using response = io::http_streaming_response;
  using handle = http_response;
  using command = operations::http_command<component_request<response>>;

  static bootstrap_result from_error(std::error_code ec) { return bootstrap_result{ ec }; }

  static void start(command& cmd, callback&& cb, utils::movable_function<void()>&& give_back)
  {
    cmd.on_exchange_complete(std::move(give_back));
    cmd.start([cb = std::move(cb)](bootstrap_result result, response&& r) mutable {
      cb(handle{ std::move(r) }, std::move(result));
    });
  }
};

struct buffered_traits
{
  using callback = http_component::buffered_callback;
  using response = io::http_response;
  using handle = buffered_http_response;
  using command = operations::http_command<component_request<response>>;

  static std::error_code from_error(std::error_code ec) { return ec; }

  static void start(command& cmd, callback&& cb, utils::movable_function<void()>&& give_back)
  {
    cmd.start([cb = std::move(cb), give_back = std::move(give_back)](bootstrap_result result, response&& r) mutable {
      cb(handle{ std::move(r) }, error_code_of(result));
      give_back();
    });
  }
};

cluster_credentials
request_credentials(const http_request& request)
{
  cluster_credentials credentials{};
  credentials.username = request.username;
  credentials.password = request.password;
  return credentials;
}

// Gives an operation's session back to the manager once. The closures that run at the end of an
// exchange hold this rather than the operation, so the session goes back whether or not the
// caller still holds the operation handle.
class session_return
{
public:
  session_return(std::shared_ptr<io::http_session_manager> manager, service_type type)
    : manager_{ std::move(manager) }
    , type_{ type }
  {
  }

  // Gives `session` back, stopped first when a stop was asked for; once, and nothing without a
  // session (a command answered before one was attached has nothing to give back).
  void give_back(std::shared_ptr<io::http_session> session)
  {
    bool stop = false;
    {
      std::scoped_lock lock(mutex_);
      if (given_back_ || !session) {
        return;
      }
      given_back_ = true;
      stop = stop_requested_;
    }
    if (stop) {
      session->stop();
    }
    manager_->check_in(type_, std::move(session));
  }

  // Stops `session` unless it has been given back already.
  void stop(const std::shared_ptr<io::http_session>& session)
  {
    {
      std::scoped_lock lock(mutex_);
      if (given_back_ || !session) {
        return;
      }
      stop_requested_ = true;
    }
    session->stop();
  }

private:
  const std::shared_ptr<io::http_session_manager> manager_;
  const service_type type_;
  std::mutex mutex_{};
  bool given_back_{ false };
  bool stop_requested_{ false };
};

// One request of the component: its command, the wait in the deferred queue, the cancel handle.
//
// The session it writes on is its own until it is given back (session_return); after that the
// operation neither stops nor uses it. A stop that a timeout or a cancel asks for is made before
// the session is given back.
template<typename Traits>
class http_operation
  : public std::enable_shared_from_this<http_operation<Traits>>
  , public pending_operation
  , public pending_operation_connection_info
{
public:
  using callback_type = typename Traits::callback;
  using command_type = typename Traits::command;

  http_operation(asio::io_context& ctx,
                 const http_request& request,
                 std::chrono::milliseconds dispatch_timeout,
                 std::shared_ptr<io::http_session_manager> manager)
    : request_{ request }
    , return_{ std::make_shared<session_return>(std::move(manager), request.type) }
    , command_{ std::make_shared<command_type>(ctx,
                                               component_request<typename Traits::response>{ request },
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               request.timeout,
                                               dispatch_timeout) }
  {
  }

  [[nodiscard]] const http_request& request() const noexcept { return request_; }
  [[nodiscard]] const std::shared_ptr<command_type>& command() const noexcept { return command_; }

  // While deferred, the operation keeps the caller's callback here, so that a cancel can answer it.
  void defer(callback_type&& callback)
  {
    std::scoped_lock lock(mutex_);
    deferred_callback_ = std::move(callback);
  }

  callback_type take_deferred()
  {
    callback_type callback{};
    std::scoped_lock lock(mutex_);
    std::swap(callback, deferred_callback_);
    return callback;
  }

  // Starts the command (both deadlines armed); false when the operation was cancelled before
  // (between leaving the deferred queue and this call): the callback has then been answered with
  // request_canceled, and nothing is to be sent.
  bool start(callback_type&& callback)
  {
    {
      // under the lock, so a cancel either comes first and is seen here, or finds the command
      // started and cancels it
      std::scoped_lock lock(mutex_);
      if (!canceled_) {
        // runs from the command's own completion, which holds the command
        Traits::start(*command_,
                      std::move(callback),
                      [session_return = return_, command = std::weak_ptr<command_type>(command_)]() {
                        if (auto held = command.lock(); held) {
                          session_return->give_back(held->session());
                        }
                      });
        return true;
      }
    }
    callback(typename Traits::handle{}, Traits::from_error(request_canceled()));
    return false;
  }

  [[nodiscard]] bool expired(clock::time_point now) const { return command_->expired(now); }

  void cancel() override
  {
    {
      // a drain may hold the deferred callback on its way to start: start sees this and answers
      std::scoped_lock lock(mutex_);
      canceled_ = true;
    }
    if (auto deferred = take_deferred(); deferred) {
      // not dispatched yet: it never will be
      deferred(typename Traits::handle{}, Traits::from_error(request_canceled()));
      return;
    }
    if (!command_->cancel_with_error(request_canceled())) {
      // already answered; a streamed body still being read ends here
      return_->stop(command_->session());
    }
  }

  [[nodiscard]] std::string dispatched_to() const override
  {
    auto session = command_->session();
    return session ? session->remote_address() : std::string{};
  }

  [[nodiscard]] std::string dispatched_to_host() const override
  {
    auto session = command_->session();
    return session ? fmt::format("{}:{}", session->hostname(), session->port()) : std::string{};
  }

  [[nodiscard]] std::string dispatched_from() const override
  {
    auto session = command_->session();
    return session ? session->local_address() : std::string{};
  }

private:
  const http_request request_;
  const std::shared_ptr<session_return> return_;
  const std::shared_ptr<command_type> command_;

  mutable std::mutex mutex_{};
  callback_type deferred_callback_{};
  bool canceled_{ false };
};

using pending_http_operation = http_operation<streaming_traits>;
using pending_buffered_http_operation = http_operation<buffered_traits>;
} // namespace

class http_component_impl : public std::enable_shared_from_this<http_component_impl>
{
public:
  http_component_impl(asio::io_context& ctx, core::cluster cluster)
    : ctx_{ ctx }
    , cluster_{ std::move(cluster) }
  {
  }

  [[nodiscard]] utils::close_hooks::subscription on_close(utils::close_hooks::hook&& hook) const
  {
    return cluster_.on_close(std::move(hook));
  }

  [[nodiscard]] std::optional<utils::close_hooks::subscription> try_on_close(utils::close_hooks::hook&& hook) const
  {
    return cluster_.try_on_close(std::move(hook));
  }

  [[nodiscard]] std::chrono::milliseconds idle_connection_timeout() const
  {
    auto [ec, manager] = cluster_.http_session_manager();
    if (ec || !manager) {
      return cluster_options{}.idle_http_connection_timeout;
    }
    return manager->idle_connection_timeout();
  }

  template<typename Traits>
  tl::expected<std::shared_ptr<pending_operation>, std::error_code> submit(
    const http_request& request,
    typename Traits::callback&& callback,
    std::optional<impl::bootstrap_error>& bootstrap_failure)
  {
    auto [ec, manager] = cluster_.http_session_manager();
    if (ec || !manager) {
      return tl::unexpected(ec ? ec : errc::make_error_code(errc::network::cluster_closed));
    }
    cluster_credentials credentials{};
    if (!request.username.empty() || !request.password.empty()) {
      credentials = request_credentials(request);
    } else {
      auto [origin_ec, origin] = cluster_.origin();
      if (origin_ec) {
        return tl::unexpected(origin_ec);
      }
      credentials = origin.credentials();
    }
    auto op = std::make_shared<http_operation<Traits>>(ctx_, request, manager->dispatch_timeout(), manager);
    if (manager->is_configured()) {
      dispatch<Traits>(op, manager, credentials, std::move(callback));
      return op;
    }
    return defer_command<Traits>(op, manager, credentials, std::move(callback), bootstrap_failure);
  }

private:
  template<typename Traits>
  tl::expected<std::shared_ptr<pending_operation>, std::error_code> defer_command(
    const std::shared_ptr<http_operation<Traits>>& op,
    const std::shared_ptr<io::http_session_manager>& manager,
    const cluster_credentials& credentials,
    typename Traits::callback&& callback,
    std::optional<impl::bootstrap_error>& bootstrap_failure)
  {
    op->defer(std::move(callback));
    io::http_session_manager::deferred_callback action =
      [self = shared_from_this(), op, manager, credentials](bootstrap_result result) {
        auto callback = op->take_deferred();
        if (!callback) {
          // cancelled while it waited
          return;
        }
        if (result.index() == 0) {
          self->dispatch<Traits>(op, manager, credentials, std::move(callback));
          return;
        }
        if constexpr (std::is_same_v<Traits, buffered_traits>) {
          callback(buffered_http_response{}, error_code_of(result));
        } else {
          callback(http_response{}, std::move(result));
        }
      };
    std::optional<impl::bootstrap_error> error{};
    switch (manager->defer_or_run(action, error)) {
      case io::http_session_manager::defer_outcome::queued:
        TW_LOG_DEBUG("Adding pending HTTP operation to deferred queue: service={}, client_context_id={}",
                     op->request().type,
                     op->request().client_context_id);
        return op;
      case io::http_session_manager::defer_outcome::configured:
        // configured in the meantime: the action has dispatched it
        return op;
      case io::http_session_manager::defer_outcome::failed:
      default:
        (void)op->take_deferred();
        bootstrap_failure = error;
        return tl::unexpected(error ? error->ec : errc::make_error_code(errc::common::request_canceled));
    }
  }

  // The manager's dispatch step, with the component's choice of nodes: the request's endpoint for
  // the check-out (its node to avoid otherwise), and any node of the service on a failover. A
  // request whose connection closed before it was written moves on the same nodes.
  template<typename Traits>
  void dispatch(const std::shared_ptr<http_operation<Traits>>& op,
                const std::shared_ptr<io::http_session_manager>& manager,
                const cluster_credentials& credentials,
                typename Traits::callback&& callback)
  {
    const auto& request = op->request();
    io::http_session_manager::dispatch_nodes nodes{ request.endpoint, request.endpoint_to_avoid, {} };
    if constexpr (std::is_same_v<Traits, buffered_traits>) {
      // a check-out failure is answered before the operation starts
      auto [ec, session] = manager->take_session(request.type, credentials, nodes);
      if (ec) {
        callback(buffered_http_response{}, ec);
        return;
      }
      if (!op->start(std::move(callback))) {
        // cancelled meanwhile: the session goes back unused
        manager->check_in(request.type, std::move(session));
        return;
      }
      manager->install_redispatch(op->command(), credentials, nodes);
      manager->attach_and_send(std::move(session), op->command(), nodes.failover);
    } else {
      if (!op->start(std::move(callback))) {
        return;
      }
      if (op->expired(clock::now())) {
        // the expired timer completes the operation
        return;
      }
      manager->install_redispatch(op->command(), credentials, nodes);
      manager->dispatch_command(op->command(), credentials, nodes);
    }
  }

  asio::io_context& ctx_;
  core::cluster cluster_;
};

http_component::http_component(asio::io_context& ctx, core::cluster cluster)
  : impl_{ std::make_shared<http_component_impl>(ctx, std::move(cluster)) }
{
}

tl::expected<std::shared_ptr<pending_operation>, bootstrap_result>
http_component::do_http_request(const http_request& request, streaming_callback&& callback)
{
  std::optional<impl::bootstrap_error> failure{};
  auto result = impl_->submit<streaming_traits>(request, std::move(callback), failure);
  if (result) {
    return *result;
  }
  if (failure) {
    return tl::unexpected(bootstrap_result{ *failure });
  }
  return tl::unexpected(bootstrap_result{ result.error() });
}

tl::expected<std::shared_ptr<pending_operation>, std::error_code>
http_component::do_http_request_buffered(const http_request& request, buffered_callback&& callback)
{
  std::optional<impl::bootstrap_error> failure{};
  return impl_->submit<buffered_traits>(request, std::move(callback), failure);
}

utils::close_hooks::subscription
http_component::on_close(utils::close_hooks::hook&& hook) const
{
  return impl_->on_close(std::move(hook));
}

std::optional<utils::close_hooks::subscription>
http_component::try_on_close(utils::close_hooks::hook&& hook) const
{
  return impl_->try_on_close(std::move(hook));
}

std::chrono::milliseconds
http_component::idle_connection_timeout() const
{
  return impl_->idle_connection_timeout();
}
} // namespace tarnwick::core
