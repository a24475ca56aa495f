#pragma once

#include "core/quellar/error.hxx"
#include "core/quellar/query_metadata.hxx"
#include "core/row_streamer.hxx"
#include "core/utils/movable_function.hxx"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tarnwick::core::quellar {
struct query_result_impl;

// One row's JSON text exactly as the server sent it.
struct query_result_row
{
  std::string content{};
};

// The rows are exhausted.
struct query_result_end
{};

// Where the rows come from, for the errors of the stream.
struct query_stream_origin
{
  std::uint32_t http_status{ 200 };
  std::string client_context_id{};
  std::string last_dispatched_to{};
  std::string last_dispatched_from{};
};

// The rows of an accepted query, pulled one at a time or a batch at a time, and its metadata once
// they are exhausted. Copies share one result; one consumer thread at a time.
class query_result
{
public:
  using next_row_handler =
    utils::movable_function<void(std::variant<std::monostate, query_result_row, query_result_end>, error)>;

  explicit query_result(row_streamer streamer, query_stream_origin origin = {});

  // The handler runs once: with a row, with the end, or with monostate and the error; on the I/O
  // thread, or at once on the calling thread when a row is buffered or the stream has been stopped. A response
  // whose text after the rows reports errors (or a status other than "success") ends with that
  // error instead of the end; the metadata is still read from it. A stream failure, a cancel or a
  // close among them, carries the node and the number of rows delivered in its context.
  void next_row(next_row_handler handler);

  // Every row already buffered at once, at least one, or with none left what next_row would answer
  // instead of a row: the end, or monostate and the error. The handler runs on the I/O thread, or
  // at once on the calling thread when rows are buffered or the stream has been stopped.
  using next_batch_handler =
    utils::movable_function<void(std::variant<std::monostate, utils::json::row_batch, query_result_end>, error)>;
  void next_batch(next_batch_handler handler);
  void cancel();
  // True once the rows have been stopped (cancel, the stream's deadline, a close of the cluster):
  // rows taken with next_batch and not yet handed on are then dropped, as the stream drops its own.
  [[nodiscard]] bool stopped() const;
  // Of the rows next_batch gave, `count` were dropped so, never handed on: a failure after them
  // counts as delivered only the rows that were.
  void rows_dropped(std::uint64_t count);
  // About how many bytes the result's stream holds (row_streamer::memory_held).
  [[nodiscard]] std::size_t memory_held() const;
  // Empty until the end has been delivered. Throws when the trailer cannot be read (not JSON, a
  // required member missing or of another kind, a duration that does not parse), with a message
  // that quotes nothing of it (read_query_metadata, query_metadata_reader.hxx).
  [[nodiscard]] std::optional<query_metadata> metadata();

private:
  std::shared_ptr<query_result_impl> impl_;
};
} // namespace tarnwick::core::quellar
