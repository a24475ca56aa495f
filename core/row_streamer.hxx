#pragma once

// Turns the streamed body of one Quellar response into row texts that a consumer pulls one at a
// time or a batch at a time. The rows of each body chunk travel together, as one batch, from the
// I/O thread to the consumer; what is held however large the body stays near a fixed number of
// bytes: no chunk is read while that much is buffered and unread.
//
// Threads: the body, the lexer, the timer and the channel's completions run on the I/O thread of
// `io`; next_row, next_batch, cancel and metadata may be called from any one other thread (the
// consumer's) as well. One consumer: calls that wait at the same time are answered in order.

#include "core/http_response.hxx"
#include "core/utils/close_hooks.hxx"
#include "core/utils/json_streaming_lexer_limits.hxx"
#include "core/utils/movable_function.hxx"
#include "core/utils/row_batch.hxx"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace asio {
class io_context;
} // namespace asio

namespace tarnwick::core {
class row_streamer_impl;

class row_streamer
{
public:
  // Throws std::invalid_argument when the lexer rejects `pointer_expression`. A row or metadata
  // text past `limits` ends the stream with the lexer's error.
  row_streamer(asio::io_context& io,
               http_response response,
               const std::string& pointer_expression,
               std::string client_context_id,
               utils::json::streaming_lexer_limits limits = {});

  // Once, on the I/O thread: the header before the rows (a complete JSON object with an empty
  // row array), or the error that ended the body before it (the lexer's, or the failed read's).
  // The header comes once the body chunk that held it has been read through: the rows (and the
  // end) that chunk also held are buffered by then, for next_batch to answer at once.
  void start(utils::movable_function<void(std::string header, std::error_code ec)> handler);
  // (row, success) for a row; (empty, outcome) for the end; (empty, error) for a failure. After
  // the end or a failure every call answers at once with that outcome again. A read waiting when
  // the stream's deadline passes gets quellar timeout; one waiting when cancel() is called gets
  // canceled. A row already buffered is answered at once, on the calling thread; otherwise the
  // handler runs on the I/O thread.
  void next_row(utils::movable_function<void(std::string row, std::error_code ec)> handler);
  // Like next_row, but takes every row already buffered at once: (rows, success) with at least one
  // row; (empty, outcome) for the end; (empty, error) for a failure. With nothing buffered it waits
  // for the next batch.
  void next_batch(utils::movable_function<void(utils::json::row_batch rows, std::error_code ec)> handler);
  // True once the stream has been stopped (a cancel, its deadline, a close): rows taken out of it
  // and not yet handed on must not be any more.
  [[nodiscard]] bool stopped() const;
  // True when cancel() stopped the stream, before its deadline or a close did.
  [[nodiscard]] bool stopped_by_cancel() const;
  // Stops the stream; its timer and the completion handler go at once (on the I/O thread), not at
  // the stream's deadline.
  void cancel();
  // A hook that ends the stream the way cancel does, for a close that leaves nothing behind: a
  // header still awaited is answered with request_canceled, and rows waiting in (or for) the
  // channel are dropped, so nothing of the stream holds the I/O context any more.
  [[nodiscard]] utils::close_hooks::hook end_hook() const;
  // Kept as long as the stream lives: the subscription that hangs end_hook on a close.
  void keep_close_subscription(utils::close_hooks::subscription subscription);
  // The response document without its rows, once next_row has delivered the end.
  [[nodiscard]] std::optional<std::string> metadata() const;
  // On the I/O thread. The deadline ends a stream whose document has not ended by then. One whose
  // document has ended but whose body's end (its last chunk) has not come yet lives on until it
  // comes, its owner gone or not, so that its connection goes back to the pool; but for no longer
  // than `tail_wait` from the document's end, nor past the deadline: then its response is closed
  // (its connection with it), the end already delivered left as it is.
  void set_streamer_timeout(std::chrono::milliseconds timeout, std::chrono::milliseconds tail_wait);
  // Called at most once, on the I/O thread, when the stream completes (its document has ended) or
  // times out; at once when that has happened already.
  void set_completion_handler(utils::movable_function<void()> handler);
  // About how many bytes the stream holds, for its owner's accounting: its own state (the lexer's
  // among it) and the rows read and not yet handed out; while the body is still being read, at
  // least as much as it reads before it pauses. From any thread.
  [[nodiscard]] std::size_t memory_held() const;
  // The first bytes of the body as received (at most 256), for telling what a response that is
  // not JSON held.
  [[nodiscard]] std::string body_prefix() const;

private:
  std::shared_ptr<row_streamer_impl> impl_;
};
} // namespace tarnwick::core
