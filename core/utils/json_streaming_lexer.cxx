#include "core/utils/json_streaming_lexer.hxx"

#include "core/utils/json_pointer_matcher.hxx"
#include "core/utils/json_streaming_lexer_core.hxx"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tarnwick::core::utils::json {
namespace detail {
namespace {
// Tags of the lexer's level states: the root object, and the array whose elements are the rows.
constexpr std::uintptr_t tag_root = 1;
constexpr std::uintptr_t tag_rows = 2;

// Deep enough for any real document; a row may nest up to this minus the row level.
constexpr std::uint32_t lexer_levels = 512;

struct lexer_deleter
{
  void operator()(json_lexer* lexer) const
  {
    json_pointer_match_state_cleanup(lexer);
    json_lexer_destroy(lexer);
  }
};

struct pointer_deleter
{
  void operator()(json_pointer* pointer) const { json_pointer_destroy(pointer); }
};

template<typename Handler, typename... Args>
void
call_once(Handler& handler, Args&&... args)
{
  // Taken out first: the handler may drop the owner, and must not be called twice.
  Handler taken = std::move(handler);
  handler = nullptr;
  if (taken) {
    taken(std::forward<Args>(args)...);
  }
}
} // namespace

// The pointer is declared first so that it outlives the lexer, whose match state refers to it.
struct streaming_lexer_impl
{
  // Where the lexer stands in the document: before the first row, among the rows (up to the
  // array's end), or after them.
  enum class section
  {
    header,
    rows,
    trailer,
  };

  std::unique_ptr<json_pointer, pointer_deleter> pointer{};
  std::unique_ptr<json_lexer, lexer_deleter> lexer{};
  std::string meta{};
  std::uint64_t number_of_rows{ 0 };
  bool keep_iterating{ true };
  bool complete_delivered{ false };
  std::uint64_t meta_end{ 0 };
  std::uint64_t last_row_end{ 0 };
  std::uint64_t buffer_offset{ 0 };
  std::uint64_t consumed_until{ 0 };
  std::string buffer{};
  std::string last_key{};
  std::error_code error{};
  streaming_lexer::header_handler on_metadata_header_complete{};
  streaming_lexer::complete_handler on_complete{};
  streaming_lexer::row_handler on_row{};
  streaming_lexer::batch_handler on_row_batch{};
  // rows of the current feed, for on_row_batch
  row_batch batch{};
  bool root_seen{ false };
  streaming_lexer_limits limits{};
  section part{ section::header };
  // where the current row is measured from: just past the row before it, or the first row's
  // first byte
  std::uint64_t row_origin{ 0 };

  static streaming_lexer_impl* of(json_lexer* lexer) { return static_cast<streaming_lexer_impl*>(lexer->data); }

  static std::error_code to_error_code(json_lexer_error kind)
  {
    const int value = static_cast<int>(kind);
    if (value == 0) {
      return {};
    }
    if (value >= 1 && value <= 25) {
      return { 1100 + value, core::impl::streaming_json_lexer_category() };
    }
    return errc::streaming_json_lexer::generic;
  }

  // The buffered text of the stream positions [from, to), cut short at the end of the buffer;
  // empty when `from` has already been dropped.
  [[nodiscard]] std::string_view buffered(std::uint64_t from, std::uint64_t to) const
  {
    if (from < buffer_offset || to <= from) {
      return {};
    }
    const auto begin = static_cast<std::size_t>(std::min<std::uint64_t>(from - buffer_offset, buffer.size()));
    const auto end = static_cast<std::size_t>(std::min<std::uint64_t>(to - buffer_offset, buffer.size()));
    return std::string_view{ buffer }.substr(begin, end - begin);
  }

  [[nodiscard]] std::string_view buffered_from(std::uint64_t from) const
  {
    return buffered(from, buffer_offset + buffer.size());
  }

  // The rows gathered so far go out ahead of whatever the lexer reports next.
  void flush_batch()
  {
    if (batch.empty() || !on_row_batch) {
      return;
    }
    row_batch rows = std::move(batch);
    batch = row_batch{};
    on_row_batch(std::move(rows));
  }

  // Nothing reads the rows' text any more.
  void release_text()
  {
    flush_batch();
    on_row = nullptr;
    on_row_batch = nullptr;
    std::string{}.swap(buffer);
    std::string{}.swap(last_key);
  }

  // Stream position just past the last byte fed.
  [[nodiscard]] std::uint64_t fed_end() const { return buffer_offset + buffer.size(); }

  // The metadata text up to the stream position `end` (header before the rows, trailer from the
  // array's end on).
  [[nodiscard]] std::uint64_t metadata_size_until(std::uint64_t end) const { return meta_end + (end - last_row_end); }

  // Fails the document when `size` passes `limit`; true when it did. Every check measures the
  // same stretch by positions, so a document fails the same way however it is cut: a part still
  // arriving can only be shorter than it is once it ends.
  bool exceeds(std::uint64_t size, std::size_t limit)
  {
    if (size <= limit) {
      return false;
    }
    lexer->stop = 1;
    fail(errc::streaming_json_lexer::not_enough_memory);
    return true;
  }

  // After a feed: the part that is still arriving must not outgrow its limit either, or the
  // buffer holding it would.
  void check_partial_text()
  {
    if (error || complete_delivered) {
      return;
    }
    switch (part) {
      case section::header:
        exceeds(fed_end(), limits.max_metadata_size);
        break;
      case section::rows:
        exceeds(fed_end() - row_origin, limits.max_row_size);
        break;
      case section::trailer:
        exceeds(metadata_size_until(fed_end()), limits.max_metadata_size);
        break;
    }
  }

  void fail(std::error_code ec)
  {
    // the rows before the failure were whole: they go first
    release_text();
    error = ec;
    call_once(on_metadata_header_complete, ec, std::string{});
    call_once(on_complete, ec, number_of_rows, std::string{});
  }

  static int on_lexer_error(json_lexer* lexer,
                            json_lexer_error kind,
                            json_lexer_state* /* state */,
                            const char* /* at */)
  {
    of(lexer)->fail(to_error_code(kind));
    return 0;
  }

  static void on_push_header_mode(json_lexer* lexer, json_lexer_action, json_lexer_state* state, const char*)
  {
    auto* self = of(lexer);
    if (self->error) {
      return;
    }
    auto result = json_pointer_match_result::nomatch;
    if (state->type != json_lexer_type::hkey) {
      json_pointer_match_state(lexer, state, self->last_key.data(), self->last_key.size(), &result);
      self->last_key.clear();
    }
    // Tags of an earlier value at this level must not be taken for this one's.
    state->tag = 0;
    if (!self->root_seen) {
      self->root_seen = true;
      if (state->type != json_lexer_type::object) {
        lexer->stop = 1;
        self->fail(errc::streaming_json_lexer::root_is_not_an_object);
        return;
      }
      if (result != json_pointer_match_result::possible) {
        lexer->stop = 1;
        self->fail(errc::streaming_json_lexer::root_does_not_match_json_pointer);
        return;
      }
      state->tag = tag_root;
      return;
    }
    if (state->type == json_lexer_type::list && result == json_pointer_match_result::possible) {
      state->tag = tag_rows;
      lexer->on_push = on_first_row_push;
      lexer->on_pop = on_pop_row_mode;
    }
  }

  static void on_pop_header_mode(json_lexer* lexer, json_lexer_action, json_lexer_state* state, const char*)
  {
    auto* self = of(lexer);
    if (self->error) {
      return;
    }
    if (state->type == json_lexer_type::hkey) {
      self->last_key.assign(self->buffered(state->begin_pos + 1, state->end_pos));
    }
    if (state->tag == tag_root) {
      self->complete(state);
    }
  }

  static void on_first_row_push(json_lexer* lexer, json_lexer_action, json_lexer_state* state, const char*)
  {
    auto* self = of(lexer);
    if (self->error || self->exceeds(state->begin_pos, self->limits.max_metadata_size)) {
      return;
    }
    self->part = section::rows;
    self->row_origin = state->begin_pos;
    self->meta.append(self->buffered(0, state->begin_pos));
    self->meta_end = state->begin_pos;
    lexer->on_push = nullptr;
    call_once(self->on_metadata_header_complete, std::error_code{}, std::string{ self->meta });
  }

  static void on_pop_row_mode(json_lexer* lexer, json_lexer_action, json_lexer_state* state, const char*)
  {
    auto* self = of(lexer);
    if (self->error) {
      return;
    }
    const std::uint64_t pos = lexer->pos;
    // Numbers and literals end at the byte after them; the other values with their closing byte.
    const std::uint64_t end = state->tag != tag_rows && state->type != json_lexer_type::special ? pos + 1 : pos;
    if (self->part == section::rows && self->exceeds(end - self->row_origin, self->limits.max_row_size)) {
      return;
    }
    self->consumed_until = pos;
    self->last_row_end = pos;
    self->row_origin = end;
    if (state->tag == tag_rows) {
      self->part = section::trailer;
      lexer->on_pop = on_pop_trailer_mode;
      lexer->on_push = nullptr;
      if (self->number_of_rows == 0) {
        self->meta.append(self->buffered(0, pos));
        self->meta_end = pos;
      }
      return;
    }
    ++self->number_of_rows;
    if (self->complete_delivered || !self->keep_iterating) {
      return;
    }
    const auto text = self->buffered(state->begin_pos, end);
    if (self->on_row_batch) {
      if (self->number_of_rows == 1) {
        // The document's first row: feed reserves for the rows of later chunks, this for the rows
        // the rest of this chunk holds, sized by this row and the comma after it.
        self->batch.reserve(static_cast<std::size_t>(self->buffer_offset + self->buffer.size() - state->begin_pos),
                            text.size() + 1);
      }
      self->batch.append(text);
      return;
    }
    if (self->on_row && self->on_row(std::string{ text }) != stream_control::keep_going) {
      self->keep_iterating = false;
      self->on_row = nullptr;
    }
  }

  static void on_pop_trailer_mode(json_lexer* lexer, json_lexer_action, json_lexer_state* state, const char*)
  {
    of(lexer)->complete(state);
  }

  void complete(const json_lexer_state* state)
  {
    if (state->tag != tag_root || complete_delivered) {
      return;
    }
    // the root's closing byte is the last of the metadata
    if (exceeds(metadata_size_until(lexer->pos + 1), limits.max_metadata_size)) {
      return;
    }
    meta.resize(static_cast<std::size_t>(meta_end));
    meta.append(buffered_from(last_row_end));
    complete_delivered = true;
    release_text();
    call_once(on_metadata_header_complete, std::error_code{}, std::string{ meta });
    std::string metadata = std::move(meta);
    meta.clear();
    call_once(on_complete, std::error_code{}, number_of_rows, std::move(metadata));
  }

  void feed(std::string_view chunk)
  {
    if (error) {
      return;
    }
    // After the completion no text is needed any more: the trailer has been delivered.
    if (!complete_delivered) {
      buffer.append(chunk);
    }
    if (on_row_batch && batch.empty() && part == section::rows && number_of_rows > 0) {
      // about as many rows as the unread text holds, sized by the rows seen so far
      batch.reserve(buffer.size(), static_cast<std::size_t>(last_row_end / number_of_rows));
    }
    try {
      json_lexer_feed(lexer.get(), chunk.data(), chunk.size());
    } catch (...) {
      // A callback threw in the middle of a byte: the lexer cannot go on from there, and the rows
      // it gathered are not handed to anyone while that exception travels.
      error = errc::streaming_json_lexer::generic;
      batch.clear();
      on_row_batch = nullptr;
      release_text();
      throw;
    }
    check_partial_text();
    flush_batch();
    if (consumed_until > buffer_offset) {
      const auto drop =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), consumed_until - buffer_offset));
      buffer.erase(0, drop);
      buffer_offset = consumed_until;
    }
  }
};
} // namespace detail

streaming_lexer::streaming_lexer(const std::string& pointer_expression,
                                 std::uint32_t depth,
                                 streaming_lexer_limits limits)
{
  auto state = std::make_shared<detail::streaming_lexer_impl>();
  state->limits = limits;
  auto error = json_lexer_error::success;
  state->pointer.reset(json_pointer_new(pointer_expression.c_str(), &error));
  if (error != json_lexer_error::success) {
    throw std::invalid_argument(std::string{ "unable to create JSON pointer: " } + json_lexer_error_name(error));
  }
  if (!state->pointer) {
    throw std::invalid_argument("unable to allocate JSON pointer");
  }
  state->lexer.reset(json_lexer_new(detail::lexer_levels));
  json_lexer* lexer = state->lexer.get();
  lexer->data = state.get();
  lexer->on_push = detail::streaming_lexer_impl::on_push_header_mode;
  lexer->on_pop = detail::streaming_lexer_impl::on_pop_header_mode;
  lexer->on_error = detail::streaming_lexer_impl::on_lexer_error;
  json_pointer* pointers[] = { state->pointer.get() };
  json_pointer_match_state_init(lexer, pointers, 1);
  lexer->events_special = 1;
  lexer->events_object = 1;
  lexer->events_list = 1;
  lexer->events_string = 1;
  lexer->events_key = 1;
  lexer->event_depth_limit = depth;
  impl_ = std::move(state);
}

void
streaming_lexer::feed(std::string_view chunk)
{
  // A callback may drop the owner's handle: the state must outlive this call.
  const auto keep = impl_;
  keep->feed(chunk);
}

void
streaming_lexer::on_row(row_handler handler)
{
  impl_->on_row = std::move(handler);
}

void
streaming_lexer::on_row_batch(batch_handler handler)
{
  impl_->on_row_batch = std::move(handler);
}

void
streaming_lexer::on_metadata_header_complete(header_handler handler)
{
  impl_->on_metadata_header_complete = std::move(handler);
}

void
streaming_lexer::on_complete(complete_handler handler)
{
  impl_->on_complete = std::move(handler);
}

bool
streaming_lexer::document_complete() const noexcept
{
  return impl_->complete_delivered;
}

std::size_t
streaming_lexer::footprint() const noexcept
{
  const json_lexer* lexer = impl_->lexer.get();
  const std::size_t levels = lexer != nullptr ? lexer->max_levels : 0;
  const std::size_t tables = levels * (lexer != nullptr ? lexer->pointer_count + 1 : 0) * sizeof(std::uint32_t);
  return sizeof(detail::streaming_lexer_impl) + sizeof(json_lexer) + levels * sizeof(json_lexer_state) + tables;
}

std::error_code
streaming_lexer::finish()
{
  const auto keep = impl_;
  if (keep->complete_delivered) {
    return {};
  }
  if (!keep->error) {
    keep->fail(errc::streaming_json_lexer::generic);
  }
  return keep->error;
}
} // namespace tarnwick::core::utils::json
