#include "core/row_streamer.hxx"

#include "core/error_codes.hxx"
#include "core/logger/logger.hxx"
#include "core/quellar/error_codes.hxx"
#include "core/utils/json_streaming_lexer.hxx"

#include <asio/dispatch.hpp>
#include <asio/experimental/channel_error.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <variant>

namespace tarnwick::core {
namespace {
// Reading pauses above this many rows in (or on the way into) the channel.
constexpr std::uint64_t resume_reading_at = 75;
constexpr std::size_t row_channel_capacity = 100;
constexpr std::uint32_t lexer_depth = 4;
// How much of the body's beginning is kept for a response that turns out not to be JSON.
constexpr std::size_t body_prefix_size = 256;

struct row_stream_end_signal
{
  std::error_code ec{};
  std::string trailer{};
};

bool
is_channel_shutdown(std::error_code ec)
{
  return ec == asio::experimental::error::channel_closed || ec == asio::experimental::error::channel_cancelled;
}

// The header ends with the opening bracket of the row array; closing it makes it a whole object.
std::string
close_header(std::string header)
{
  const auto last = header.find_last_not_of(" \t\f\v\n\r");
  if (last == std::string::npos) {
    return header;
  }
  header.erase(last + 1);
  if (header.back() == '[') {
    header += "]}";
  }
  return header;
}

std::chrono::steady_clock::time_point
saturating_deadline(std::chrono::milliseconds timeout)
{
  using clock = std::chrono::steady_clock;
  const auto now = clock::now();
  if (timeout <= std::chrono::milliseconds::zero()) {
    return now;
  }
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(clock::time_point::max() - now);
  if (timeout >= room) {
    return clock::time_point::max();
  }
  return now + timeout;
}
} // namespace

class row_streamer_impl : public std::enable_shared_from_this<row_streamer_impl>
{
public:
  using element = std::variant<std::string, row_stream_end_signal>;
  using channel = asio::experimental::concurrent_channel<void(std::error_code, element)>;
  using row_handler = utils::movable_function<void(std::string, std::error_code)>;
  using header_handler = utils::movable_function<void(std::string, std::error_code)>;

  row_streamer_impl(asio::io_context& io,
                    http_response response,
                    const std::string& pointer_expression,
                    std::string client_context_id,
                    utils::json::streaming_lexer_limits limits)
    : response_{ std::move(response) }
    , client_context_id_{ std::move(client_context_id) }
    , row_channel_{ io, row_channel_capacity }
    , lexer_{ pointer_expression, lexer_depth, limits }
    , stream_timer_{ io, std::chrono::steady_clock::time_point{} }
  {
  }

  row_streamer_impl(const row_streamer_impl&) = delete;
  row_streamer_impl& operator=(const row_streamer_impl&) = delete;

  // A stream nobody reads any more gives its connection back.
  ~row_streamer_impl() { response_.close(); }

  void start(header_handler handler)
  {
    // The lexer keeps its callbacks until the document ends: a strong reference there would keep
    // an abandoned stream alive.
    std::weak_ptr<row_streamer_impl> weak = shared_from_this();
    {
      std::scoped_lock lock(header_mutex_);
      header_handler_ = std::move(handler);
    }
    lexer_.on_metadata_header_complete([weak](std::error_code ec, std::string header) {
      if (auto self = weak.lock()) {
        self->deliver_header(close_header(std::move(header)), ec);
      }
    });
    lexer_.on_row([weak](std::string row) {
      if (auto self = weak.lock()) {
        self->send_row(std::move(row));
      }
      return utils::json::stream_control::keep_going;
    });
    lexer_.on_complete([weak](std::error_code ec, std::uint64_t /* rows */, std::string trailer) {
      if (auto self = weak.lock()) {
        self->stream_timer_.cancel();
        self->invoke_completion_handler();
        self->send_end({ ec, std::move(trailer) });
      }
    });
    maybe_feed_lexer();
  }

  void next_row(row_handler handler)
  {
    if (auto outcome = final_outcome(); outcome.has_value()) {
      return handler({}, *outcome);
    }
    if (!row_channel_.is_open()) {
      if (std::chrono::steady_clock::now() < stream_timer_.expiry()) {
        return handler({}, quellar::client_errc::canceled);
      }
      return handler({}, quellar::errc::timeout);
    }
    // The channel lives in this object: a strong reference parked in it would keep an abandoned
    // stream alive, so the receive holds a weak one and still answers without it.
    row_channel_.async_receive(
      [weak = weak_from_this(), handler = std::move(handler)](std::error_code ec, element item) mutable {
        auto self = weak.lock();
        if (ec) {
          if (!is_channel_shutdown(ec)) {
            return handler({}, ec);
          }
          // the stream's deadline shuts the channel too: a read waiting then has run out of time
          const bool timed_out = self && self->timed_out_.load();
          return handler({},
                         timed_out ? std::error_code{ quellar::errc::timeout }
                                   : std::error_code{ quellar::client_errc::canceled });
        }
        if (self) {
          self->rows_in_channel_.fetch_sub(1);
        }
        if (auto* end = std::get_if<row_stream_end_signal>(&item); end != nullptr) {
          if (self) {
            self->record_end(*end);
          }
          return handler({}, end->ec);
        }
        handler(std::move(std::get<std::string>(item)), {});
        if (self) {
          self->maybe_feed_lexer();
        }
      });
  }

  // The channel first: closing the response fails the pending body read, whose end signal must
  // find the channel shut rather than reach a waiting receive ahead of the cancel.
  void cancel()
  {
    row_channel_.cancel();
    row_channel_.close();
    response_.close();
    // Nothing is left for the stream's deadline to end: its timer and the owner's go now. An
    // armed timer holds a strong reference, so the stream is still there when this runs.
    asio::post(stream_timer_.get_executor(), [weak = weak_from_this()]() {
      if (auto self = weak.lock(); self) {
        self->stream_timer_.cancel();
        self->invoke_completion_handler();
      }
    });
  }

  // On the I/O thread (at once when called there).
  void end()
  {
    asio::dispatch(stream_timer_.get_executor(), [weak = weak_from_this()]() {
      auto self = weak.lock();
      if (!self) {
        return;
      }
      self->row_channel_.cancel();
      self->row_channel_.close();
      self->response_.close();
      self->stream_timer_.cancel();
      self->deliver_header({}, errc::make_error_code(errc::common::request_canceled));
      self->invoke_completion_handler();
    });
  }

  void keep_close_subscription(utils::close_hooks::subscription subscription)
  {
    close_subscription_ = std::move(subscription);
  }

  std::optional<std::string> metadata() const
  {
    std::scoped_lock lock(trailer_mutex_);
    return trailer_;
  }

  void set_streamer_timeout(std::chrono::milliseconds timeout)
  {
    stream_timer_.expires_at(saturating_deadline(timeout));
    stream_timer_.async_wait([self = shared_from_this()](std::error_code ec) {
      if (ec == asio::error::operation_aborted) {
        return;
      }
      TW_LOG_DEBUG("Row stream timed out: client_context_id={}", self->client_context_id_);
      self->timed_out_.store(true);
      self->row_channel_.cancel();
      self->row_channel_.close();
      self->response_.close();
      self->invoke_completion_handler();
    });
  }

  void set_completion_handler(utils::movable_function<void()> handler) { completion_handler_ = std::move(handler); }

  std::string body_prefix() const
  {
    std::scoped_lock lock(prefix_mutex_);
    return body_prefix_;
  }

private:
  void maybe_feed_lexer()
  {
    if (read_pending_.load() || body_done_.load() || rows_in_channel_.load() > resume_reading_at) {
      return;
    }
    read_pending_.store(true);
    // The response belongs to this object; a read left waiting on a stalled server must not keep
    // an abandoned stream alive (its destructor closes the response, which ends the read).
    response_.next_body_chunk([weak = weak_from_this()](std::string chunk, std::error_code ec) {
      if (auto self = weak.lock()) {
        self->on_chunk(std::move(chunk), ec);
      }
    });
  }

  void on_chunk(std::string chunk, std::error_code ec)
  {
    if (ec) {
      body_done_.store(true);
      // The lexer will see no more bytes; its header and completion, if they have not come,
      // never will: whoever waits for the header hears of the failure now, and the stream's
      // deadline has nothing left to end.
      deliver_header({}, ec);
      send_end({ ec, {} });
      stream_timer_.cancel();
      invoke_completion_handler();
      return;
    }
    if (chunk.empty()) {
      body_done_.store(true);
      // A body that stops short of the document's end fails the stream now, not at its deadline.
      std::scoped_lock lock(lexer_mutex_);
      lexer_.finish();
      return;
    }
    keep_body_prefix(chunk);
    {
      std::scoped_lock lock(lexer_mutex_);
      lexer_.feed(chunk);
    }
    read_pending_.store(false);
    maybe_feed_lexer();
  }

  void keep_body_prefix(const std::string& chunk)
  {
    if (prefix_full_.load(std::memory_order_relaxed)) {
      // every later chunk of a long body: no lock
      return;
    }
    std::scoped_lock lock(prefix_mutex_);
    if (body_prefix_.size() < body_prefix_size) {
      body_prefix_.append(chunk, 0, body_prefix_size - body_prefix_.size());
    }
    if (body_prefix_.size() >= body_prefix_size) {
      prefix_full_.store(true, std::memory_order_relaxed);
    }
  }

  // At most once, whichever comes first: the lexer's header (or its error) or a failed read.
  void deliver_header(std::string header, std::error_code ec)
  {
    header_handler handler{};
    {
      std::scoped_lock lock(header_mutex_);
      handler = std::move(header_handler_);
      header_handler_ = nullptr;
    }
    if (handler) {
      handler(std::move(header), ec);
    }
  }

  void send_row(std::string row) { send(element{ std::move(row) }); }

  void send_end(row_stream_end_signal signal)
  {
    if (end_sent_.exchange(true)) {
      return;
    }
    send(element{ std::move(signal) });
  }

  // Counted before the send so that the count covers elements still waiting for room; a send the
  // channel refuses takes its element back out. A waiting send is parked inside the channel,
  // which this object owns, so it holds only a weak reference.
  void send(element item)
  {
    const bool is_end = item.index() == 1;
    rows_in_channel_.fetch_add(1);
    row_channel_.async_send(std::error_code{}, std::move(item), [weak = weak_from_this(), is_end](std::error_code ec) {
      if (!ec) {
        return;
      }
      if (auto self = weak.lock()) {
        self->rows_in_channel_.fetch_sub(1);
      }
      if (is_channel_shutdown(ec)) {
        return;
      }
      if (is_end) {
        TW_LOG_WARNING("unexpected error while sending row stream end signal: {} ({})", ec.message(), ec.value());
      } else {
        TW_LOG_WARNING("unexpected error while sending to row channel: {} ({})", ec.message(), ec.value());
      }
    });
  }

  void record_end(const row_stream_end_signal& signal)
  {
    std::scoped_lock lock(trailer_mutex_);
    if (!signal.trailer.empty()) {
      trailer_ = signal.trailer;
    }
    end_outcome_ = signal.ec;
  }

  std::optional<std::error_code> final_outcome() const
  {
    std::scoped_lock lock(trailer_mutex_);
    return end_outcome_;
  }

  void invoke_completion_handler()
  {
    std::scoped_lock lock(completion_mutex_);
    auto handler = std::move(completion_handler_);
    completion_handler_ = nullptr;
    if (handler) {
      handler();
    }
  }

  http_response response_;
  std::string client_context_id_;
  channel row_channel_;
  std::atomic<std::uint64_t> rows_in_channel_{ 0 };
  std::atomic<bool> body_done_{ false };
  std::atomic<bool> read_pending_{ false };
  std::atomic<bool> end_sent_{ false };
  std::atomic<bool> timed_out_{ false };
  std::optional<std::string> trailer_{};
  std::optional<std::error_code> end_outcome_{};
  utils::json::streaming_lexer lexer_;
  std::mutex lexer_mutex_{};
  mutable std::mutex trailer_mutex_{};
  asio::steady_timer stream_timer_;
  std::mutex header_mutex_{};
  header_handler header_handler_{};
  std::mutex completion_mutex_{};
  utils::movable_function<void()> completion_handler_{};
  mutable std::mutex prefix_mutex_{};
  std::string body_prefix_{};
  // set once body_prefix_ holds all it keeps; read before taking prefix_mutex_
  std::atomic<bool> prefix_full_{ false };
  // set once by the owner, on the I/O thread, before the stream is handed out
  utils::close_hooks::subscription close_subscription_{};
};

row_streamer::row_streamer(asio::io_context& io,
                           http_response response,
                           const std::string& pointer_expression,
                           std::string client_context_id,
                           utils::json::streaming_lexer_limits limits)
  : impl_{ std::make_shared<row_streamer_impl>(io,
                                               std::move(response),
                                               pointer_expression,
                                               std::move(client_context_id),
                                               limits) }
{
}

void
row_streamer::start(utils::movable_function<void(std::string, std::error_code)> handler)
{
  impl_->start(std::move(handler));
}

void
row_streamer::next_row(utils::movable_function<void(std::string, std::error_code)> handler)
{
  impl_->next_row(std::move(handler));
}

void
row_streamer::cancel()
{
  impl_->cancel();
}

utils::close_hooks::hook
row_streamer::end_hook() const
{
  return [weak = std::weak_ptr<row_streamer_impl>(impl_)]() {
    if (auto impl = weak.lock(); impl) {
      impl->end();
    }
  };
}

void
row_streamer::keep_close_subscription(utils::close_hooks::subscription subscription)
{
  impl_->keep_close_subscription(std::move(subscription));
}

std::optional<std::string>
row_streamer::metadata() const
{
  return impl_->metadata();
}

void
row_streamer::set_streamer_timeout(std::chrono::milliseconds timeout)
{
  impl_->set_streamer_timeout(timeout);
}

std::string
row_streamer::body_prefix() const
{
  return impl_->body_prefix();
}

void
row_streamer::set_completion_handler(utils::movable_function<void()> handler)
{
  impl_->set_completion_handler(std::move(handler));
}
} // namespace tarnwick::core
