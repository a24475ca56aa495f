#include "core/http_component.hxx"

#include "core/error_codes.hxx"
#include "core/io/http_message.hxx"
#include "core/io/http_session.hxx"
#include "core/io/http_session_manager.hxx"
#include "core/io/http_streaming_response.hxx"
#include "core/logger/logger.hxx"
#include "core/pending_operation_connection_info.hxx"
#include "core/utils/deadline.hxx"

#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <mutex>
#include <utility>

namespace tarnwick::core {
namespace {
using clock = std::chrono::steady_clock;

std::error_code
timeout_error(bool read_only)
{
  return errc::make_error_code(read_only ? errc::common::unambiguous_timeout : errc::common::ambiguous_timeout);
}

std::error_code
request_canceled()
{
  return errc::make_error_code(errc::common::request_canceled);
}

struct streaming_traits
{
  using callback = http_component::streaming_callback;
  using result = bootstrap_result;
  using response = io::http_streaming_response;
  using handle = http_response;

  static result from_error(std::error_code ec) { return bootstrap_result{ ec }; }
};

struct buffered_traits
{
  using callback = http_component::buffered_callback;
  using result = std::error_code;
  using response = io::http_response;
  using handle = buffered_http_response;

  static result from_error(std::error_code ec) { return ec; }
};

cluster_credentials
request_credentials(const http_request& request)
{
  cluster_credentials credentials{};
  credentials.username = request.username;
  credentials.password = request.password;
  return credentials;
}

// One request of the component, from its creation to its single completion.
//
// The session it writes on is its own until it is given back (return_session); after that the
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
  using result_type = typename Traits::result;
  using response_type = typename Traits::response;

  http_operation(asio::io_context& ctx,
                 const http_request& request,
                 std::chrono::milliseconds dispatch_timeout,
                 std::shared_ptr<io::http_session_manager> manager)
    : ctx_{ ctx }
    , deadline_timer_{ ctx }
    , dispatch_timer_{ ctx }
    , dispatch_timeout_{ dispatch_timeout }
    , request_{ request }
    , manager_{ std::move(manager) }
  {
    encoded_request_.type = request_.type;
    encoded_request_.method = request_.method;
    encoded_request_.path = request_.path;
    encoded_request_.headers = request_.headers;
    encoded_request_.body = request_.body;
    encoded_request_.client_context_id = request_.client_context_id;
  }

  [[nodiscard]] const http_request& request() const noexcept { return request_; }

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

  // Installs the callback and arms the timers; false when the operation was cancelled before
  // (between leaving the deferred queue and this call): the callback has then been answered with
  // request_canceled, and nothing is to be sent.
  bool start(callback_type&& callback)
  {
    const auto now = clock::now();
    bool canceled = false;
    {
      std::scoped_lock lock(mutex_);
      canceled = canceled_;
      if (!canceled) {
        callback_ = std::move(callback);
        dispatch_expiry_ = utils::saturating_deadline(now, dispatch_timeout_);
        deadline_expiry_ = utils::saturating_deadline(now, request_.timeout);
      }
    }
    if (canceled) {
      callback(typename Traits::handle{}, Traits::from_error(request_canceled()));
      return false;
    }
    encoded_request_.headers["client-context-id"] = request_.client_context_id;
    asio::dispatch(ctx_, [self = this->shared_from_this()]() {
      clock::time_point dispatch_expiry{};
      clock::time_point deadline_expiry{};
      {
        std::scoped_lock lock(self->mutex_);
        if (self->completed_) {
          return;
        }
        dispatch_expiry = self->dispatch_expiry_;
        deadline_expiry = self->deadline_expiry_;
      }
      self->dispatch_timer_.expires_at(dispatch_expiry);
      self->dispatch_timer_.async_wait([self](std::error_code ec) {
        if (ec == asio::error::operation_aborted) {
          return;
        }
        TW_LOG_DEBUG(
          "HTTP request timed out (dispatch): {}, method={}, path=\"{}\", dispatch_timeout={}ms, client_context_id={}",
          self->encoded_request_.type,
          self->encoded_request_.method,
          self->encoded_request_.path,
          self->dispatch_timeout_.count(),
          self->encoded_request_.client_context_id);
        self->finish(Traits::from_error(timeout_error(self->request_.is_read_only)), {}, true);
      });
      self->deadline_timer_.expires_at(deadline_expiry);
      self->deadline_timer_.async_wait([self](std::error_code ec) {
        if (ec == asio::error::operation_aborted) {
          return;
        }
        TW_LOG_DEBUG("HTTP request timed out: {}, method={}, path=\"{}\", timeout={}ms, client_context_id={}",
                     self->encoded_request_.type,
                     self->encoded_request_.method,
                     self->encoded_request_.path,
                     self->request_.timeout.count(),
                     self->encoded_request_.client_context_id);
        self->finish(Traits::from_error(timeout_error(self->request_.is_read_only)), {}, true);
      });
    });
    return true;
  }

  [[nodiscard]] bool expired(clock::time_point now)
  {
    std::scoped_lock lock(mutex_);
    return now > dispatch_expiry_ || now > deadline_expiry_;
  }

  [[nodiscard]] std::pair<clock::time_point, clock::time_point> expiries()
  {
    std::scoped_lock lock(mutex_);
    return { dispatch_expiry_, deadline_expiry_ };
  }

  // Completes the operation once; true when this call did. With `stop_session` the attached
  // session is stopped before the caller hears of it.
  bool finish(result_type result, response_type response, bool stop_session)
  {
    cancel_timers();
    callback_type callback{};
    {
      std::scoped_lock lock(mutex_);
      std::swap(callback, callback_);
      completed_ = true;
    }
    if (!callback) {
      return false;
    }
    if (stop_session) {
      request_stop();
    }
    callback(typename Traits::handle{ std::move(response) }, std::move(result));
    return true;
  }

  void send(std::shared_ptr<io::http_session> session)
  {
    bool completed = false;
    {
      std::scoped_lock lock(mutex_);
      completed = !callback_;
      if (!completed) {
        session_ = session;
      }
    }
    if (completed) {
      // connected after the operation ended: back to the pool, which stops what it cannot keep
      manager_->check_in(request_.type, std::move(session));
      return;
    }
    asio::post(ctx_, [self = this->shared_from_this()]() { self->dispatch_timer_.cancel(); });
    write(session);
  }

  // Gives the session that carried the request back to the manager, once.
  void return_session()
  {
    std::shared_ptr<io::http_session> session{};
    bool stop = false;
    {
      std::scoped_lock lock(mutex_);
      if (checked_in_ || !session_) {
        return;
      }
      checked_in_ = true;
      session = session_;
      stop = stop_requested_;
    }
    if (stop) {
      session->stop();
    }
    manager_->check_in(request_.type, std::move(session));
  }

  // Stops the attached session unless it has been given back already.
  void request_stop()
  {
    std::shared_ptr<io::http_session> session{};
    {
      std::scoped_lock lock(mutex_);
      if (checked_in_ || !session_) {
        return;
      }
      stop_requested_ = true;
      session = session_;
    }
    session->stop();
  }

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
    if (!finish(Traits::from_error(request_canceled()), {}, true)) {
      // already answered; a streamed body still being read ends here
      request_stop();
    }
  }

  [[nodiscard]] std::string dispatched_to() const override
  {
    auto session = attached();
    return session ? session->remote_address() : std::string{};
  }

  [[nodiscard]] std::string dispatched_to_host() const override
  {
    auto session = attached();
    return session ? fmt::format("{}:{}", session->hostname(), session->port()) : std::string{};
  }

  [[nodiscard]] std::string dispatched_from() const override
  {
    auto session = attached();
    return session ? session->local_address() : std::string{};
  }

private:
  std::shared_ptr<io::http_session> attached() const
  {
    std::scoped_lock lock(mutex_);
    return session_;
  }

  void cancel_timers()
  {
    asio::post(ctx_, [self = this->shared_from_this()]() {
      self->dispatch_timer_.cancel();
      self->deadline_timer_.cancel();
    });
  }

  void write(const std::shared_ptr<io::http_session>& session)
  {
    auto self = this->shared_from_this();
    if constexpr (std::is_same_v<Traits, buffered_traits>) {
      session->write_and_subscribe(encoded_request_, [self](std::error_code ec, io::http_response&& response) {
        if (ec == asio::error::operation_aborted) {
          return;
        }
        self->finish(ec, std::move(response), false);
      });
    } else {
      session->write_and_stream(
        encoded_request_,
        [self](bootstrap_result result, io::http_streaming_response response) {
          if (error_code_of(result) == asio::error::operation_aborted) {
            return;
          }
          self->finish(std::move(result), std::move(response), false);
        },
        [self]() { self->return_session(); });
    }
  }

  asio::io_context& ctx_;
  asio::steady_timer deadline_timer_;
  asio::steady_timer dispatch_timer_;
  const std::chrono::milliseconds dispatch_timeout_;
  const http_request request_;
  io::http_request encoded_request_{};
  const std::shared_ptr<io::http_session_manager> manager_;

  mutable std::mutex mutex_{};
  callback_type callback_{};
  callback_type deferred_callback_{};
  std::shared_ptr<io::http_session> session_{};
  clock::time_point dispatch_expiry_{};
  clock::time_point deadline_expiry_{};
  bool completed_{ false };
  bool canceled_{ false };
  bool checked_in_{ false };
  bool stop_requested_{ false };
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
    switch (manager->try_defer(action, error)) {
      case io::http_session_manager::defer_outcome::queued:
        TW_LOG_DEBUG("Adding pending HTTP operation to deferred queue: service={}, client_context_id={}",
                     op->request().type,
                     op->request().client_context_id);
        return op;
      case io::http_session_manager::defer_outcome::configured:
        // configured in the meantime: dispatch now
        if (auto cb = op->take_deferred(); cb) {
          dispatch<Traits>(op, manager, credentials, std::move(cb));
        }
        return op;
      case io::http_session_manager::defer_outcome::failed:
      default:
        (void)op->take_deferred();
        bootstrap_failure = error;
        return tl::unexpected(error ? error->ec : errc::make_error_code(errc::common::request_canceled));
    }
  }

  template<typename Traits>
  void dispatch(const std::shared_ptr<http_operation<Traits>>& op,
                const std::shared_ptr<io::http_session_manager>& manager,
                const cluster_credentials& credentials,
                typename Traits::callback&& callback)
  {
    const auto& request = op->request();
    if constexpr (std::is_same_v<Traits, buffered_traits>) {
      auto [ec, session] = manager->check_out(request.type, credentials, request.endpoint, request.endpoint_to_avoid);
      if (ec) {
        callback(buffered_http_response{}, ec);
        return;
      }
      const bool started =
        op->start([callback = std::move(callback), op_ref = std::weak_ptr<http_operation<Traits>>(op)](
                    buffered_http_response response, std::error_code error) mutable {
          callback(std::move(response), error);
          if (auto locked = op_ref.lock(); locked) {
            locked->return_session();
          }
        });
      if (!started) {
        // cancelled meanwhile: the session goes back unused
        manager->check_in(request.type, std::move(session));
        return;
      }
      connect_and_send<Traits>(op, manager, std::move(session));
    } else {
      if (!op->start(std::move(callback))) {
        return;
      }
      if (op->expired(clock::now())) {
        // the expired timer completes the operation
        return;
      }
      auto [ec, session] = manager->check_out(request.type, credentials, request.endpoint, request.endpoint_to_avoid);
      if (ec) {
        op->finish(bootstrap_result{ ec }, {}, false);
        return;
      }
      connect_and_send<Traits>(op, manager, std::move(session));
    }
  }

  template<typename Traits>
  void connect_and_send(const std::shared_ptr<http_operation<Traits>>& op,
                        const std::shared_ptr<io::http_session_manager>& manager,
                        std::shared_ptr<io::http_session> session)
  {
    if (session->is_connected()) {
      op->send(std::move(session));
      return;
    }
    auto [dispatch_expiry, deadline_expiry] = op->expiries();
    manager->connect_then_callback(std::move(session),
                                   {},
                                   dispatch_expiry,
                                   deadline_expiry,
                                   [op](std::error_code ec, std::shared_ptr<io::http_session> connected) {
                                     if (ec) {
                                       op->finish(Traits::from_error(ec), {}, false);
                                       return;
                                     }
                                     op->send(std::move(connected));
                                   });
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
} // namespace tarnwick::core
