/*
 * Lets a reader pull the body of a streamed response piece by piece while the session is still
 * receiving it. The response copies status, headers and the first body bytes from the parser; its
 * body hands those bytes out first, then asks the session for more. A mutex guards the cached
 * bytes, session pointer, stored error and end flag, which next, cancel, the deadline and finished
 * reads share. Whichever of cancel or a final read swaps the session pointer out first gets to
 * stop the exchange. Callbacks and session calls run with the mutex released, so a callback may
 * call next again.
 */
#include "core/io/http_streaming_response.hxx"

#include "core/error_codes.hxx"
#include "core/io/http_message.hxx"
#include "core/io/http_session.hxx"
#include "core/io/http_streaming_parser.hxx"

#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/steady_timer.hpp>

#include <mutex>
#include <utility>

namespace tarnwick::core::io {
// Pending reads and timer waits hold a shared pointer to this object, so it outlives the handles
// that started them.
class http_streaming_response_body_impl : public std::enable_shared_from_this<http_streaming_response_body_impl>
{
public:
  http_streaming_response_body_impl(asio::io_context& ctx,
                                    std::shared_ptr<http_session> session,
                                    std::string cached_data,
                                    bool reading_complete,
                                    std::uint64_t exchange)
    : ctx_{ ctx }
    , session_{ std::move(session) }
    , cached_data_{ std::move(cached_data) }
    , deadline_{ ctx }
    , exchange_{ exchange }
    , reading_complete_{ reading_complete }
  {
  }

  void next(http_streaming_response_body::next_handler&& callback)
  {
    std::unique_lock lock(mutex_);
    // The order of these tests matters: cached bytes come first, then the normal end, then a read,
    // then the stored error. With "[1," cached and the message complete, the first call gives
    // "[1," and the second an empty text with success.
    if (!cached_data_.empty()) {
      std::string data = std::move(cached_data_);
      // A moved-from string has no guaranteed content; clearing it ensures the bytes are handed
      // out once.
      cached_data_.clear();
      lock.unlock();
      callback(std::move(data), {});
      return;
    }
    if (reading_complete_) {
      lock.unlock();
      callback({}, {});
      return;
    }
    // The local copy keeps the session alive for the read even if cancel empties session_ after
    // the unlock.
    if (auto session = session_; session) {
      lock.unlock();
      read_from(session, std::move(callback));
      return;
    }
    // Reached once the session has been given up without a normal end; the error is copied while
    // the lock still protects it.
    auto ec = ec_;
    lock.unlock();
    callback({}, ec);
  }

  void cancel(std::error_code ec)
  {
    std::shared_ptr<http_session> session{};
    {
      std::scoped_lock lock(mutex_);
      // Taking the pointer out means a second cancel finds no session and stops nothing, though it
      // still replaces the stored error. A body already read to its end keeps reporting success,
      // because next tests reading_complete_ before ec_.
      std::swap(session, session_);
      ec_ = ec;
    }
    // The session may have finished this body (and gone back to its pool) while the reader had
    // not heard of the end yet: the session itself decides whether the exchange still lasts.
    if (session) {
      session->stop_exchange(exchange_);
    }
  }

  void expires_at(std::chrono::steady_clock::time_point deadline)
  {
    // The timer is set up through the context rather than directly on the caller's thread. The
    // waiting handler holds self, so the body lives at least until the wait ends.
    asio::dispatch(ctx_, [self = shared_from_this(), deadline]() {
      self->deadline_.expires_at(deadline);
      self->deadline_.async_wait([self](std::error_code ec) {
        // Setting a new expiry aborts the earlier wait; that abort must not cancel the body.
        if (ec == asio::error::operation_aborted) {
          return;
        }
        self->cancel(errc::make_error_code(errc::common::ambiguous_timeout));
      });
    });
  }

private:
  void read_from(const std::shared_ptr<http_session>& session, http_streaming_response_body::next_handler&& callback)
  {
    session->read_some([self = shared_from_this(),
                        callback = std::move(callback)](std::string data, bool more, std::error_code ec) mutable {
      self->on_read(std::move(data), more, ec, std::move(callback));
    });
  }

  void on_read(std::string data, bool more, std::error_code ec, http_streaming_response_body::next_handler&& callback)
  {
    // The last piece can carry data: "]}" with more false is passed on with success, and the
    // following next gives the empty text that marks the end.
    if (!more || ec) {
      std::shared_ptr<http_session> session{};
      {
        std::scoped_lock lock(mutex_);
        std::swap(session, session_);
        // A null pointer here means cancel got in first and has already stopped the exchange.
        if (session) {
          // a cancel that came first keeps its own reason
          ec_ = ec;
        }
        if (!ec) {
          reading_complete_ = true;
        }
      }
      // At the end of a complete message the session has already been handed back to its
      // owner, so it is left alone; after an error it is finished here.
      if (ec && session) {
        session->stop_exchange(exchange_);
      }
      callback(std::move(data), ec);
      return;
    }
    if (data.empty()) {
      // the bytes read held only framing: ask again, so an empty text always means the end
      std::shared_ptr<http_session> session{};
      std::error_code stored{};
      {
        std::scoped_lock lock(mutex_);
        // Both are read again under the lock because a cancel may have arrived during the read;
        // then its error is reported instead of starting another read.
        session = session_;
        stored = ec_;
      }
      if (session) {
        read_from(session, std::move(callback));
      } else {
        callback({}, stored);
      }
      return;
    }
    callback(std::move(data), {});
  }

  // Held by reference, so the context must outlive the body.
  asio::io_context& ctx_;
  std::mutex mutex_{};
  std::shared_ptr<http_session> session_;
  std::string cached_data_;
  std::error_code ec_{};
  asio::steady_timer deadline_;
  const std::uint64_t exchange_;
  bool reading_complete_;
};

struct http_streaming_response_impl
{
  std::uint32_t status_code{ 0 };
  std::string status_message{};
  std::map<std::string, std::string> headers{};
  http_streaming_response_body body{};
};

http_streaming_response_body::http_streaming_response_body(asio::io_context& ctx,
                                                           std::shared_ptr<http_session> session,
                                                           std::string cached_data,
                                                           bool reading_complete,
                                                           std::uint64_t exchange)
  : impl_{ std::make_shared<http_streaming_response_body_impl>(ctx,
                                                               std::move(session),
                                                               std::move(cached_data),
                                                               reading_complete,
                                                               exchange) }
{
}

void
http_streaming_response_body::next(next_handler&& callback)
{
  // A default-constructed body has no source; the callback runs at once, inside this call.
  if (!impl_) {
    callback({}, errc::make_error_code(errc::common::request_canceled));
    return;
  }
  impl_->next(std::move(callback));
}

void
http_streaming_response_body::cancel(std::error_code ec)
{
  if (impl_) {
    impl_->cancel(ec);
  }
}

void
http_streaming_response_body::expires_at(std::chrono::steady_clock::time_point deadline)
{
  if (impl_) {
    impl_->expires_at(deadline);
  }
}

http_streaming_response::http_streaming_response(asio::io_context& ctx,
                                                 const http_streaming_parser& parser,
                                                 std::shared_ptr<http_session> session,
                                                 std::uint64_t exchange)
  : impl_{ std::make_shared<http_streaming_response_impl>() }
{
  impl_->status_code = parser.status_code;
  impl_->status_message = parser.status_message;
  impl_->headers = parser.headers;
  // The parser is const, so its chunk is copied and stays filled there.
  impl_->body = http_streaming_response_body{ ctx, std::move(session), parser.body_chunk, parser.complete, exchange };
}

namespace {
// The accessors return references, so a response with nothing behind it needs objects that outlive
// the call.
const std::string empty_text{};
const std::map<std::string, std::string> empty_headers{};
} // namespace

std::uint32_t
http_streaming_response::status_code() const
{
  return impl_ ? impl_->status_code : 0;
}

const std::string&
http_streaming_response::status_message() const
{
  return impl_ ? impl_->status_message : empty_text;
}

const std::map<std::string, std::string>&
http_streaming_response::headers() const
{
  return impl_ ? impl_->headers : empty_headers;
}

http_streaming_response_body&
http_streaming_response::body()
{
  // Creates the missing part so that a reference can be returned. Status stays 0, and next on this
  // body reports request_canceled.
  if (!impl_) {
    impl_ = std::make_shared<http_streaming_response_impl>();
  }
  return impl_->body;
}

bool
http_streaming_response::must_close_connection() const
{
  return impl_ && io::must_close_connection(impl_->headers);
}
} // namespace tarnwick::core::io
