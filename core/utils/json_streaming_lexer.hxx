#pragma once

// Cuts the rows out of a JSON document that arrives in chunks, without parsing it into a tree:
// the text before the rows (the header), each element of one array as its exact text (a row) and,
// at the end, the document without the rows (the metadata) with the number of rows. The array is
// named by a JSON pointer whose last component is "^" (every element): the query client uses
// "/results/^" with depth 4 (the root is level 1, "results" level 2, its elements level 3; depth
// is one more than the level of the rows, and nothing inside a row raises an event).
//
// Copies of a streaming_lexer share one state. feed and the setters must be serialised by the
// owner; every callback runs on the feeding thread inside feed (or finish) and must not call feed.
// The callbacks are dropped once the document completes or fails. Until then the lexer holds them,
// so an owner that holds the lexer must let them capture only a weak reference to itself, or an
// abandoned stream would keep itself alive.

#include "core/utils/json_streaming_lexer_error.hxx"
#include "core/utils/json_streaming_lexer_limits.hxx"
#include "core/utils/movable_function.hxx"
#include "core/utils/row_batch.hxx"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnwick::core::utils::json {
// The row callback's answer: keep_going asks for the next row, anything else for no more rows.
enum class stream_control
{
  keep_going = 0,
  stop = 1,
};

namespace detail {
struct streaming_lexer_impl;
} // namespace detail

class streaming_lexer
{
public:
  // Called at most once, and exactly once when the document completes or fails: with the header
  // when the first row begins; without rows, with the whole metadata at completion; or with the
  // error and an empty text when an error comes first.
  using header_handler = movable_function<void(std::error_code ec, std::string header)>;
  // Once per row, in document order, until it answers stop.
  using row_handler = movable_function<stream_control(std::string row)>;
  // At most once: with the number of rows and the metadata when the root object closes, or with
  // the error, the rows counted so far and an empty text.
  using complete_handler = movable_function<void(std::error_code ec, std::uint64_t rows, std::string metadata)>;
  // Instead of the row handler: the rows one feed cut out, together, at the end of that feed, and
  // always before the header of a document without rows, the completion or an error it reports.
  // Never called with an empty batch.
  using batch_handler = movable_function<void(row_batch rows)>;

  // Throws std::invalid_argument for a bad pointer expression ("unable to create JSON pointer: "
  // and the error name, e.g. JPR_NOROOT). A row or a metadata text longer than its limit fails
  // the document with not_enough_memory (1124): the lexer will not hold that much of it. The rows
  // delivered do not depend on how the document is cut; only a part past its limit that breaks
  // the grammar further on may end with either error.
  streaming_lexer(const std::string& pointer_expression, std::uint32_t depth, streaming_lexer_limits limits = {});

  // Runs the document on by one chunk. After an error nothing more is lexed or delivered.
  void feed(std::string_view chunk);

  // Install before the first feed; each replaces the callback installed before.
  void on_row(row_handler handler);
  // Once installed, rows go to it and not to the row handler.
  void on_row_batch(batch_handler handler);
  void on_metadata_header_complete(header_handler handler);
  void on_complete(complete_handler handler);

  // True once the root object has closed and the completion has been delivered without error.
  [[nodiscard]] bool document_complete() const noexcept;

  // The body has ended. A document that is not complete fails here with generic (1126), delivered
  // through the callbacks like any lexer error. Answers no error for a complete document, else the
  // error the document failed with.
  std::error_code finish();

  // About how many bytes the lexer's own state takes (its level stack and match tables), which
  // stay the same from its making to its end; the text of a row cut across chunks comes on top.
  [[nodiscard]] std::size_t footprint() const noexcept;

private:
  std::shared_ptr<detail::streaming_lexer_impl> impl_;
};
} // namespace tarnwick::core::utils::json
