// The streaming JSON lexer: a document fed in pieces gives the events, positions and error of the
// same document fed whole (with an event depth limit, those above it and the error of a lexer that
// raises every event), and the row lexer over it the same header, rows, row count and outcome;
// its metadata (and the header of a document without rows, which is the metadata) differs only by
// the bytes after the chunk that closed the root. Under small row and metadata limits the pieces
// give the rows of the whole document, and the same outcome unless a part past its limit is cut
// before the grammar breaks further on. The first byte seeds where the pieces are cut and the
// limits; the rest is the document.

#include "core/utils/json_streaming_lexer.hxx"
#include "core/utils/json_streaming_lexer_core.hxx"
#include "tests/fuzz/fuzz_check.hxx"

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {
using namespace tarnwick::core::utils::json;
using tarnwick::fuzz::check;

std::vector<std::string_view>
cut(std::string_view document, std::uint8_t seed)
{
  std::mt19937 random{ seed };
  // Mostly short pieces, so that boundaries fall inside strings, escapes, numbers and literals.
  std::uniform_int_distribution<std::size_t> size{ 0, seed % 2 == 0 ? std::size_t{ 3 } : std::size_t{ 64 } };
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < document.size();) {
    const std::size_t length = std::min(size(random), document.size() - at);
    pieces.push_back(document.substr(at, length));
    at += length;
  }
  return pieces;
}

struct core_events
{
  std::string text{};
  bool failed{ false };
  // events only of levels below this; the error always
  std::uint32_t keep_below{ 0xFFFFFFFFU };
};

void
on_event(json_lexer* lexer, json_lexer_action action, json_lexer_state* state, const char* /* at */)
{
  auto& out = *static_cast<core_events*>(lexer->data);
  if (state->level >= out.keep_below) {
    return;
  }
  out.text += static_cast<char>(action);
  out.text += std::to_string(state->level) + ":" + std::to_string(static_cast<std::uint32_t>(state->type)) + ":" +
              std::to_string(state->begin_pos) + ":" + std::to_string(lexer->pos) + ":" +
              std::to_string(state->child_count) + ":" + std::to_string(state->value_flags) + ";";
}

int
on_error(json_lexer* lexer, json_lexer_error error, json_lexer_state* /* state */, const char* /* at */)
{
  auto& out = *static_cast<core_events*>(lexer->data);
  out.text += "!" + std::to_string(static_cast<int>(error)) + "@" + std::to_string(lexer->pos);
  out.failed = true;
  return 0;
}

// With `event_limit`, the lexer raises events only below that level; with `keep_below`, the record
// keeps only those of a lexer that raises them all.
std::string
core_run(const std::vector<std::string_view>& pieces,
         std::uint32_t event_limit = 0xFFFFFFFFU,
         std::uint32_t keep_below = 0xFFFFFFFFU)
{
  std::unique_ptr<json_lexer, void (*)(json_lexer*)> lexer{ json_lexer_new(64), json_lexer_destroy };
  core_events out;
  out.keep_below = keep_below;
  lexer->event_depth_limit = event_limit;
  lexer->data = &out;
  lexer->on_action = on_event;
  lexer->on_error = on_error;
  lexer->events_special = lexer->events_object = lexer->events_list = lexer->events_string = lexer->events_key = 1;
  for (const auto& piece : pieces) {
    if (out.failed) {
      break;
    }
    json_lexer_feed(lexer.get(), piece.data(), piece.size());
  }
  return out.text;
}

struct rows_outcome
{
  std::vector<std::string> headers{};
  std::vector<std::string> rows{};
  int completions{ 0 };
  std::error_code error{};
  std::uint64_t count{ 0 };
  std::string metadata{};
  std::error_code finished{};
};

rows_outcome
rows_run(const std::vector<std::string_view>& pieces, streaming_lexer_limits limits = {})
{
  streaming_lexer lexer{ "/results/^", 4, limits };
  auto out = std::make_shared<rows_outcome>();
  lexer.on_metadata_header_complete(
    [out](std::error_code ec, std::string header) { out->headers.push_back(std::to_string(ec.value()) + header); });
  lexer.on_row([out](std::string row) {
    out->rows.push_back(std::move(row));
    return stream_control::keep_going;
  });
  lexer.on_complete([out](std::error_code ec, std::uint64_t count, std::string metadata) {
    ++out->completions;
    out->error = ec;
    out->count = count;
    out->metadata = std::move(metadata);
  });
  for (const auto& piece : pieces) {
    lexer.feed(piece);
  }
  out->finished = lexer.finish();
  return *out;
}
} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size == 0) {
    return 0;
  }
  const std::string_view document = tarnwick::fuzz::as_text(data + 1, size - 1);
  const auto pieces = cut(document, data[0]);

  check(core_run({ document }) == core_run(pieces), "pieces give the events of the whole document");
  // What lies below the event limit raises nothing, and is judged as if it did.
  const std::uint32_t limit = 1U + data[0] % 4U;
  check(core_run(pieces, limit) == core_run({ document }, 0xFFFFFFFFU, limit),
        "below the event limit the document is judged as with every event");

  const auto whole = rows_run({ document });
  const auto split = rows_run(pieces);
  check(whole.headers.size() == 1 && split.headers.size() == 1, "the header is delivered exactly once");
  // Without rows the header is the metadata, delivered at completion: it runs to the end of the
  // chunk that closed the root.
  if (whole.count > 0 || whole.error) {
    check(whole.headers == split.headers, "pieces give the header of the whole document");
  } else {
    check(whole.headers[0].compare(0, split.headers[0].size(), split.headers[0]) == 0,
          "pieces give the header of the whole document, up to the end of the closing chunk");
  }
  check(whole.rows == split.rows, "pieces give the rows of the whole document");
  check(whole.completions == 1 && split.completions == 1, "the completion is delivered exactly once");
  check(whole.error == split.error && whole.count == split.count, "pieces give the outcome of the whole document");
  check(whole.finished == split.finished && whole.finished == whole.error, "finish answers the outcome");
  check(whole.count >= whole.rows.size(), "every delivered row is counted");
  check(whole.metadata.compare(0, split.metadata.size(), split.metadata) == 0,
        "pieces give the metadata of the whole document, up to the end of the closing chunk");
  if (!whole.error) {
    check(whole.count == whole.rows.size(), "a complete document delivers every row");
    std::size_t row_bytes = 0;
    for (const auto& row : whole.rows) {
      row_bytes += row.size();
    }
    check(row_bytes + whole.metadata.size() <= document.size(), "rows and metadata are cut from the document");
  }

  const streaming_lexer_limits limits{ 1U + data[0] % 48U, 8U + (data[0] * 7U) % 96U };
  const std::error_code too_large = tarnwick::errc::streaming_json_lexer::not_enough_memory;
  const auto bounded = rows_run({ document }, limits);
  const auto bounded_split = rows_run(pieces, limits);
  check(bounded.completions == 1 && bounded_split.completions == 1, "a bounded document completes exactly once");
  check(bounded.rows == bounded_split.rows && bounded.count == bounded_split.count,
        "pieces give the rows of the whole bounded document");
  check(bounded.error == bounded_split.error || (bounded_split.error == too_large && bounded.error),
        "pieces give the outcome of the whole bounded document");
  check(!bounded.error || bounded.error == too_large || bounded.error == whole.error,
        "limits add no error but their own");
  if (!bounded.error) {
    check(bounded.rows == whole.rows && bounded.metadata == whole.metadata,
          "a document within the limits is unchanged");
  } else {
    check(whole.rows.size() >= bounded.rows.size() &&
            std::equal(bounded.rows.begin(), bounded.rows.end(), whole.rows.begin()),
          "limits cut the rows short, never change them");
  }
  for (const auto& row : bounded.rows) {
    check(row.size() <= limits.max_row_size, "no row passes its limit");
  }
  return 0;
}
