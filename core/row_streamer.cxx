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

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

// Threads: the body reads, the lexer (under lexer_mutex_), the sends into the channel, the timer
// and every asynchronous completion run on the I/O thread. The consumer (one thread at a time) calls
// next_row, next_batch, cancel and metadata; its rows taken out of the channel but not yet handed
// out live in current_, under consumer_mutex_. bytes_unread_ and paused_ are atomics shared by both
// sides; the body is read again only from the I/O thread.

namespace tarnwick::core {
namespace {
using utils::json::row_batch;

// Reading pauses once this many bytes of rows (text and offsets) are buffered and unread: in the
// channel, waiting to enter it, or taken out of it and not yet handed to the consumer. It resumes
// when the consumer has brought them below three quarters of that. The chunk being fed when the
// bound is passed still goes in whole, so the most held is about the bound and one chunk; a
// hundred rows of 8 KiB and a body chunk fit below it.
constexpr std::uint64_t pause_reading_above = 1024 * 1024;
constexpr std::uint64_t resume_reading_below = pause_reading_above / 4 * 3;
// Batches; sends beyond it wait in order, and what they hold is counted in bytes_unread_ too.
constexpr std::size_t row_channel_capacity = 64;
constexpr std::uint32_t lexer_depth = 4;
// How much of the body's beginning is kept for a response that turns out not to be JSON.
constexpr std::size_t body_prefix_size = 256;
// A body's end that follows its document by less than this came with it, near enough: a server
// writes the last chunk right after the document, and it mostly comes in a read of its own, some
// milliseconds later when either side is busy. Only an end held back longer is told in the log.
constexpr std::chrono::milliseconds tail_told_from{ 100 };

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

// Marks the stretch in which a read may answer at once, on the calling thread: a read made
// inside it (from the handler of such an answer) is answered from the I/O context instead.
class inline_answer
{
public:
  inline_answer() { ++depth_; }
  ~inline_answer() { --depth_; }
  inline_answer(const inline_answer&) = delete;
  inline_answer& operator=(const inline_answer&) = delete;
  static bool nested() { return depth_ > 0; }

private:
  static thread_local int depth_;
};

thread_local int inline_answer::depth_ = 0;

class row_streamer_impl : public std::enable_shared_from_this<row_streamer_impl>
{
public:
  using element = std::variant<row_batch, row_stream_end_signal>;
  using channel = asio::experimental::concurrent_channel<void(std::error_code, element)>;
  using row_handler = utils::movable_function<void(std::string, std::error_code)>;
  using batch_handler = utils::movable_function<void(row_batch, std::error_code)>;
  using header_handler = utils::movable_function<void(std::string, std::error_code)>;

  row_streamer_impl(asio::io_context& io,
                    http_response response,
                    const std::string& pointer_expression,
                    std::string client_context_id,
                    utils::json::streaming_lexer_limits limits)
    : io_{ io }
    , response_{ std::move(response) }
    , client_context_id_{ std::move(client_context_id) }
    , row_channel_{ io, row_channel_capacity }
    , lexer_{ pointer_expression, lexer_depth, limits }
    , stream_timer_{ io, std::chrono::steady_clock::time_point{} }
    , state_bytes_{ sizeof(row_streamer_impl) + lexer_.footprint() + body_prefix_size }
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
        self->header_found(close_header(std::move(header)), ec);
      }
    });
    lexer_.on_row_batch([weak](row_batch rows) {
      if (auto self = weak.lock()) {
        self->send_batch(std::move(rows));
      }
    });
    lexer_.on_complete([weak](std::error_code ec, std::uint64_t /* rows */, std::string trailer) {
      // The lexer hands over the rest of the bytes it was fed with the document's end, and how many
      // blanks follow the end in that feed depends on where the body was cut: they mean nothing.
      trailer.erase(trailer.find_last_not_of(" \t\r\n") + 1);
      if (auto self = weak.lock()) {
        self->stream_timer_.cancel();
        if (!ec) {
          self->document_read_ = true;
          self->document_read_at_ = std::chrono::steady_clock::now();
          self->watch_tail();
        }
        self->invoke_completion_handler();
        self->send_end({ ec, std::move(trailer) });
      }
    });
    maybe_feed_lexer();
  }

  void next_row(row_handler handler)
  {
    if (auto early = early_outcome(); early.has_value()) {
      return handler({}, *early);
    }
    if (inline_answer::nested()) {
      // asked from inside an answer given at once: a reader that asks again from its handler
      // would otherwise go one stack frame deeper a row
      return asio::post(io_, [weak = weak_from_this(), handler = std::move(handler)]() mutable {
        if (auto self = weak.lock(); self) {
          return self->next_row(std::move(handler));
        }
        handler({}, quellar::client_errc::canceled);
      });
    }
    const inline_answer answering{};
    if (std::string row; take_buffered_row(row)) {
      return handler(std::move(row), {});
    }
    if (row_channel_.try_receive([this, &handler](std::error_code ec, element item) {
          on_row_received(this, ec, std::move(item), handler);
        })) {
      return;
    }
    // The channel lives in this object: a strong reference parked in it would keep an abandoned
    // stream alive, so the receive holds a weak one and still answers without it.
    row_channel_.async_receive(
      [weak = weak_from_this(), handler = std::move(handler)](std::error_code ec, element item) mutable {
        auto self = weak.lock();
        on_row_received(self.get(), ec, std::move(item), handler);
      });
  }

  void next_batch(batch_handler handler)
  {
    if (auto early = early_outcome(); early.has_value()) {
      return handler({}, *early);
    }
    if (inline_answer::nested()) {
      return asio::post(io_, [weak = weak_from_this(), handler = std::move(handler)]() mutable {
        if (auto self = weak.lock(); self) {
          return self->next_batch(std::move(handler));
        }
        handler({}, quellar::client_errc::canceled);
      });
    }
    const inline_answer answering{};
    row_batch rows = take_buffered_rows();
    std::optional<row_stream_end_signal> end{};
    std::error_code failure{};
    // everything the channel holds already, up to the end
    while (!end && !failure && row_channel_.try_receive([&](std::error_code ec, element item) {
      if (ec) {
        failure = ec;
      } else if (auto* batch = std::get_if<row_batch>(&item); batch != nullptr) {
        add_rows(rows, std::move(*batch));
      } else {
        end = std::move(std::get<row_stream_end_signal>(item));
      }
    })) {
    }
    if (!rows.empty()) {
      if (end) {
        put_back(std::move(*end));
      }
      release(rows.weight());
      return handler(std::move(rows), {});
    }
    if (end) {
      record_end(*end);
      return handler({}, end->ec);
    }
    if (failure) {
      return handler({}, channel_failure(this, failure));
    }
    row_channel_.async_receive(
      [weak = weak_from_this(), handler = std::move(handler)](std::error_code ec, element item) mutable {
        auto self = weak.lock();
        if (ec) {
          return handler({}, channel_failure(self.get(), ec));
        }
        if (auto* end = std::get_if<row_stream_end_signal>(&item); end != nullptr) {
          if (!self) {
            return handler({}, end->ec);
          }
          // rows an earlier call took in come before the end
          if (auto rows = self->take_buffered_rows(); !rows.empty()) {
            self->put_back(std::move(*end));
            self->release(rows.weight());
            return handler(std::move(rows), {});
          }
          self->record_end(*end);
          return handler({}, end->ec);
        }
        auto& batch = std::get<row_batch>(item);
        if (!self) {
          return handler(std::move(batch), {});
        }
        auto rows = self->take_buffered_rows();
        add_rows(rows, std::move(batch));
        self->release(rows.weight());
        handler(std::move(rows), {});
      });
  }

  // The channel first: closing the response fails the pending body read, whose end signal must
  // find the channel shut rather than reach a waiting receive ahead of the cancel.
  void cancel()
  {
    if (!stopped_.exchange(true)) {
      // before the channel is shut: a read it ends finds who ended it
      stopped_by_cancel_.store(true);
    }
    row_channel_.cancel();
    row_channel_.close();
    drop_buffered();
    response_.close();
    if (completed_.load()) {
      // The stream has completed already (a result read whole, then let go): its timer is not
      // armed and the owner has heard of it, so the I/O thread is not woken for nothing.
      return;
    }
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
      self->stopped_.store(true);
      self->row_channel_.cancel();
      self->row_channel_.close();
      self->drop_buffered();
      self->response_.close();
      self->stream_timer_.cancel();
      self->deliver_header({}, errc::make_error_code(errc::common::request_canceled));
      self->invoke_completion_handler();
    });
  }

  bool stopped() const { return stopped_.load(); }

  bool stopped_by_cancel() const { return stopped_by_cancel_.load(); }

  void keep_close_subscription(utils::close_hooks::subscription subscription)
  {
    close_subscription_ = std::move(subscription);
  }

  std::optional<std::string> metadata() const
  {
    std::scoped_lock lock(trailer_mutex_);
    return trailer_;
  }

  void set_streamer_timeout(std::chrono::milliseconds timeout, std::chrono::milliseconds tail_wait)
  {
    deadline_ = saturating_deadline(timeout);
    tail_wait_ = std::max(tail_wait, std::chrono::milliseconds::zero());
    stream_timer_.expires_at(deadline_);
    deadline_set_ = true;
    if (completed_.load()) {
      // the document was read whole with its header: at most the body's end is left to come
      watch_tail();
      return;
    }
    stream_timer_.async_wait([self = shared_from_this()](std::error_code ec) {
      if (ec == asio::error::operation_aborted) {
        return;
      }
      TW_LOG_DEBUG("Row stream timed out: client_context_id={}", self->client_context_id_);
      self->timed_out_.store(true);
      self->stopped_.store(true);
      self->row_channel_.cancel();
      self->row_channel_.close();
      self->drop_buffered();
      self->response_.close();
      self->invoke_completion_handler();
    });
  }

  void set_completion_handler(utils::movable_function<void()> handler)
  {
    {
      std::scoped_lock lock(completion_mutex_);
      if (!completed_.load()) {
        completion_handler_ = std::move(handler);
        return;
      }
    }
    // the stream completed before its owner asked to hear of it
    handler();
  }

  std::size_t memory_held() const
  {
    auto rows = bytes_unread_.load();
    if (!stopped_.load() && !end_sent_.load() && !body_done_.load()) {
      // the body goes on being read until this much waits unread
      rows = std::max(rows, pause_reading_above);
    }
    return state_bytes_ + static_cast<std::size_t>(rows);
  }

  std::string body_prefix() const
  {
    std::scoped_lock lock(prefix_mutex_);
    return body_prefix_;
  }

private:
  void maybe_feed_lexer()
  {
    if (read_pending_.load() || body_done_.load()) {
      return;
    }
    if (!document_read_ && bytes_unread_.load() > pause_reading_above) {
      paused_.store(true);
      // the consumer may have read below the mark before it could see the pause: then it is
      // this side that resumes
      if (bytes_unread_.load() >= resume_reading_below || !paused_.exchange(false)) {
        return;
      }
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
      if (document_read_) {
        // the tail has come: the connection has gone back to its pool, and the stream may go
        stream_timer_.cancel();
        if (tail_watched_) {
          if (const auto waited = since(document_read_at_); waited >= tail_told_from.count()) {
            TW_LOG_DEBUG("Row stream's body ended {} ms after its document; its connection goes back to the pool: "
                         "client_context_id={}",
                         waited,
                         client_context_id_);
          }
        }
      }
      // A body that stops short of the document's end fails the stream now, not at its deadline.
      std::scoped_lock lock(lexer_mutex_);
      lexer_.finish();
      return;
    }
    keep_body_prefix(chunk);
    {
      std::scoped_lock lock(lexer_mutex_);
      feeding_ = true;
      lexer_.feed(chunk);
      feeding_ = false;
    }
    // The header found in this chunk goes out with the rows (and the end) the chunk also held
    // already buffered, for a consumer to take at once.
    if (auto found = std::exchange(found_header_, std::nullopt); found) {
      deliver_header(std::move(found->first), found->second);
    }
    read_pending_.store(false);
    maybe_feed_lexer();
  }

  // The document has ended and only the body's end (its last chunk, the framing) is still to come:
  // the stream lives on until it has, so that its connection goes back to the pool rather than
  // being closed when the owner lets go first. A server that holds the end back must not keep the
  // connection (and the stream) for the rest of the query's time, after the rows have all been
  // read: the wait lasts no longer than a pooled connection is kept idle, nor past the deadline,
  // and then the response is closed. Once both the end and the deadline are known.
  void watch_tail()
  {
    if (!document_read_ || !deadline_set_ || body_done_.load() || stopped_.load()) {
      return;
    }
    // compared as a span, so that a deadline far off (or saturated) takes no sum past the clock
    const bool by_deadline = deadline_ - document_read_at_ <= tail_wait_;
    stream_timer_.expires_at(by_deadline ? deadline_ : document_read_at_ + tail_wait_);
    tail_watched_ = true;
    stream_timer_.async_wait([self = shared_from_this(), by_deadline](std::error_code ec) {
      if (ec == asio::error::operation_aborted || self->body_done_.load()) {
        return;
      }
      TW_LOG_DEBUG("Row stream's body did not end within {} ms of its document ({}); its connection is closed: "
                   "client_context_id={}",
                   since(self->document_read_at_),
                   by_deadline ? "the query's deadline" : "the idle connection timeout",
                   self->client_context_id_);
      self->response_.close();
    });
  }

  static long long since(std::chrono::steady_clock::time_point then)
  {
    return static_cast<long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - then).count());
  }

  // The lexer's header: held while a chunk is fed, delivered once the chunk's rows are buffered.
  void header_found(std::string header, std::error_code ec)
  {
    if (feeding_) {
      found_header_.emplace(std::move(header), ec);
      return;
    }
    deliver_header(std::move(header), ec);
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

  void send_batch(row_batch rows)
  {
    const auto weight = static_cast<std::uint64_t>(rows.weight());
    bytes_unread_.fetch_add(weight);
    send(element{ std::move(rows) }, weight);
  }

  void send_end(row_stream_end_signal signal)
  {
    if (end_sent_.exchange(true)) {
      return;
    }
    send(element{ std::move(signal) }, 0);
  }

  // Counted before the send so that the count covers batches still waiting for room; a send the
  // channel refuses takes its weight back out. A waiting send is parked inside the channel, which
  // this object owns, so it holds only a weak reference.
  void send(element item, std::uint64_t weight)
  {
    const bool is_end = item.index() == 1;
    if (row_channel_.try_send(std::error_code{}, std::move(item))) {
      return;
    }
    row_channel_.async_send(
      std::error_code{}, std::move(item), [weak = weak_from_this(), is_end, weight](std::error_code ec) {
        if (!ec) {
          return;
        }
        if (auto self = weak.lock()) {
          self->release(weight);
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

  // The end, taken out of the channel behind rows that must go first, goes back for the next read.
  // It was the last element, so the channel has room for it; a channel shut meanwhile answers the
  // next read by itself.
  void put_back(row_stream_end_signal signal)
  {
    (void)row_channel_.try_send(std::error_code{}, element{ std::move(signal) });
  }

  // What a read answers before looking for rows: the outcome a stream ended with, or the shut
  // channel's cancel or timeout. Rows still buffered are never delivered after a cancel.
  std::optional<std::error_code> early_outcome() const
  {
    if (auto outcome = final_outcome(); outcome.has_value()) {
      return outcome;
    }
    if (!row_channel_.is_open()) {
      if (std::chrono::steady_clock::now() < deadline_) {
        return std::error_code{ quellar::client_errc::canceled };
      }
      return std::error_code{ quellar::errc::timeout };
    }
    return std::nullopt;
  }

  // A receive the channel ended: the stream's deadline shuts it too, and a read waiting then has
  // run out of time.
  static std::error_code channel_failure(const row_streamer_impl* self, std::error_code ec)
  {
    if (!is_channel_shutdown(ec)) {
      return ec;
    }
    const bool timed_out = self != nullptr && self->timed_out_.load();
    return timed_out ? std::error_code{ quellar::errc::timeout } : std::error_code{ quellar::client_errc::canceled };
  }

  static void on_row_received(row_streamer_impl* self, std::error_code ec, element item, row_handler& handler)
  {
    if (ec) {
      return handler({}, channel_failure(self, ec));
    }
    if (auto* end = std::get_if<row_stream_end_signal>(&item); end != nullptr) {
      if (self == nullptr) {
        return handler({}, end->ec);
      }
      // rows an earlier call took in come before the end
      if (std::string row; self->take_buffered_row(row)) {
        self->put_back(std::move(*end));
        return handler(std::move(row), {});
      }
      self->record_end(*end);
      return handler({}, end->ec);
    }
    auto& batch = std::get<row_batch>(item);
    if (self == nullptr) {
      return handler(std::string{ batch.row(0) }, {});
    }
    std::string row;
    {
      std::scoped_lock lock(self->consumer_mutex_);
      if (self->cursor_ >= self->current_.size()) {
        self->current_ = std::move(batch);
        self->cursor_ = 0;
      } else {
        self->current_.append_from(batch, 0);
      }
    }
    self->take_buffered_row(row);
    handler(std::move(row), {});
  }

  // The next row taken out of the channel and not yet handed out, if there is one.
  bool take_buffered_row(std::string& row)
  {
    std::uint64_t weight = 0;
    {
      std::scoped_lock lock(consumer_mutex_);
      if (cursor_ >= current_.size()) {
        return false;
      }
      const auto text = current_.row(cursor_++);
      row.assign(text.data(), text.size());
      weight = row_batch::weight_of(text);
      if (cursor_ == current_.size()) {
        current_.release();
        cursor_ = 0;
      }
    }
    release(weight);
    return true;
  }

  // Every row taken out of the channel and not yet handed out; the caller releases their weight.
  row_batch take_buffered_rows()
  {
    std::scoped_lock lock(consumer_mutex_);
    row_batch rows{};
    if (cursor_ == 0) {
      rows = std::move(current_);
    } else if (cursor_ < current_.size()) {
      rows.append_from(current_, cursor_);
    }
    current_.release();
    cursor_ = 0;
    return rows;
  }

  static void add_rows(row_batch& rows, row_batch more)
  {
    if (rows.empty()) {
      rows = std::move(more);
    } else {
      rows.append_from(more, 0);
    }
  }

  // Rows the consumer will never be given: a cancel, the deadline or a close ended the stream.
  void drop_buffered()
  {
    std::uint64_t weight = 0;
    {
      std::scoped_lock lock(consumer_mutex_);
      if (cursor_ < current_.size()) {
        weight = current_.rows_from(cursor_).size() + (current_.size() - cursor_) * sizeof(std::size_t);
      }
      current_.release();
      cursor_ = 0;
    }
    release(weight);
  }

  // The consumer has taken `weight` bytes of rows. Below the resume mark, a paused body is read
  // again, from the I/O thread.
  void release(std::uint64_t weight)
  {
    if (weight == 0) {
      return;
    }
    const auto before = bytes_unread_.fetch_sub(weight);
    if (before - weight < resume_reading_below && paused_.load() && paused_.exchange(false)) {
      asio::post(io_, [weak = weak_from_this()]() {
        if (auto self = weak.lock(); self) {
          self->maybe_feed_lexer();
        }
      });
    }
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
    completed_.store(true);
    auto handler = std::move(completion_handler_);
    completion_handler_ = nullptr;
    if (handler) {
      handler();
    }
  }

  asio::io_context& io_;
  http_response response_;
  std::string client_context_id_;
  channel row_channel_;
  std::atomic<std::uint64_t> bytes_unread_{ 0 };
  std::atomic<bool> paused_{ false };
  std::mutex consumer_mutex_{};
  row_batch current_{};
  std::size_t cursor_{ 0 };
  std::atomic<bool> body_done_{ false };
  std::atomic<bool> read_pending_{ false };
  std::atomic<bool> end_sent_{ false };
  std::atomic<bool> timed_out_{ false };
  // the channel has been shut: by a cancel, the deadline or a close
  std::atomic<bool> stopped_{ false };
  // it was cancel() that shut it, before the deadline or a close could
  std::atomic<bool> stopped_by_cancel_{ false };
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
  // the stream has completed, timed out or been stopped: a completion handler set later runs at
  // once, and a deadline set later arms no timer
  std::atomic<bool> completed_{ false };
  // I/O thread only: a chunk is being fed, and the header it holds waits in found_header_
  bool feeding_{ false };
  // I/O thread only: the document ended well (only the body's end may be left), and the owner
  // has set the deadline
  bool document_read_{ false };
  bool deadline_set_{ false };
  // I/O thread only: when the document ended, and whether the wait for the body's end was armed
  std::chrono::steady_clock::time_point document_read_at_{};
  bool tail_watched_{ false };
  // set once by the owner, on the I/O thread, before the stream is handed out: the deadline (which
  // tells a read after a shut channel whether it was the deadline that shut it) and how long the
  // body's end is waited for once the document has ended
  std::chrono::steady_clock::time_point deadline_{};
  std::chrono::milliseconds tail_wait_{ 0 };
  std::optional<std::pair<std::string, std::error_code>> found_header_{};
  mutable std::mutex prefix_mutex_{};
  std::string body_prefix_{};
  // set once body_prefix_ holds all it keeps; read before taking prefix_mutex_
  std::atomic<bool> prefix_full_{ false };
  // set once by the owner, on the I/O thread, before the stream is handed out
  utils::close_hooks::subscription close_subscription_{};
  // what the stream's own state takes, rows aside
  const std::size_t state_bytes_;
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
row_streamer::next_batch(utils::movable_function<void(utils::json::row_batch, std::error_code)> handler)
{
  impl_->next_batch(std::move(handler));
}

void
row_streamer::cancel()
{
  impl_->cancel();
}

bool
row_streamer::stopped() const
{
  return impl_->stopped();
}

bool
row_streamer::stopped_by_cancel() const
{
  return impl_->stopped_by_cancel();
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
row_streamer::set_streamer_timeout(std::chrono::milliseconds timeout, std::chrono::milliseconds tail_wait)
{
  impl_->set_streamer_timeout(timeout, tail_wait);
}

std::size_t
row_streamer::memory_held() const
{
  return impl_->memory_held();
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
