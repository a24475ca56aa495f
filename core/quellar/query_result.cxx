#include "core/quellar/query_result.hxx"

#include "core/error_codes.hxx"
#include "core/quellar/error_codes.hxx"
#include "core/quellar/query_metadata_reader.hxx"
#include "core/utils/json_streaming_lexer_error.hxx"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>

namespace tarnwick::core::quellar {
namespace {
// What the row handlers of one result share: written on the I/O thread, read there too.
struct stream_state
{
  query_stream_origin origin{};
  std::atomic<std::uint64_t> rows_delivered{ 0 };
};

void
add_stream_context(error& err, const stream_state& state)
{
  auto& ctx = err.ctx();
  ctx["last_dispatched_to"] = state.origin.last_dispatched_to;
  ctx["last_dispatched_from"] = state.origin.last_dispatched_from;
  ctx["rows_delivered"] = state.rows_delivered.load();
}

// What a row lexer's failure after the rows began says of the body: a bound it passed, or that
// the body stopped being the JSON document expected. Never a byte of the body itself.
std::string
malformed_rows_words(std::error_code ec)
{
  if (ec == tarnwick::errc::streaming_json_lexer::not_enough_memory) {
    return "The query response held a row, or text around its rows, longer than the client's bound for it";
  }
  if (ec == tarnwick::errc::streaming_json_lexer::levels_exceeded) {
    return "The query response held a row nested deeper than the client reads";
  }
  return fmt::format("The query response stopped being the JSON document expected ({})", ec.message());
}

// A failure of the stream: it names the node and how far the rows got, and a cancel, a
// connection that ended, a reply that stopped being HTTP, or a body that passed a bound or stopped
// being JSON, says so. A stream canceled by anything but the caller's cancel (the close of the
// cluster, or a session stopped under it) was canceled because its connection went.
error
stream_error(std::error_code ec, const stream_state& state, bool canceled_by_caller)
{
  error err{ map_core_error(ec) };
  if (err.ec == client_errc::canceled) {
    err.message = canceled_by_caller
                    ? fmt::format("The query operation was canceled by the caller after {} rows had been delivered. "
                                  "client_context_id={}",
                                  state.rows_delivered.load(),
                                  state.origin.client_context_id)
                    : fmt::format("The query operation was canceled after {} rows had been delivered: its connection "
                                  "was shut down. client_context_id={}",
                                  state.rows_delivered.load(),
                                  state.origin.client_context_id);
  } else if (err.ec == tarnwick::errc::network::protocol_error) {
    err.message = fmt::format("The query response stopped being HTTP that the client can read while its rows were "
                              "being read; the log names the fault. client_context_id={}",
                              state.origin.client_context_id);
  } else if (err.ec.category() == core::impl::network_category()) {
    err.message = fmt::format("The connection ended while the rows of the query were being read. client_context_id={}",
                              state.origin.client_context_id);
  } else if (err.ec.category() == core::impl::streaming_json_lexer_category()) {
    err.message = fmt::format("{}, after {} rows had been delivered. client_context_id={}",
                              malformed_rows_words(ec),
                              state.rows_delivered.load(),
                              state.origin.client_context_id);
  }
  add_stream_context(err, state);
  return err;
}

// What the text after the rows says: parsed once, for the failure it may report and then for the
// metadata. A text that is not JSON is left to metadata(), which reports why.
struct parsed_trailer
{
  std::mutex mutex{};
  bool parsed{ false };
  std::optional<utils::json::value> root{};
};

// The text after the rows may report that the query failed part way.
error
trailer_error(const std::optional<std::string>& trailer, const stream_state& state, parsed_trailer& kept)
{
  if (!trailer) {
    return {};
  }
  const utils::json::value* root = nullptr;
  {
    const std::scoped_lock lock(kept.mutex);
    if (!kept.parsed) {
      kept.root = parse_trailer(*trailer);
      kept.parsed = true;
    }
    root = kept.root ? &*kept.root : nullptr;
  }
  if (root == nullptr) {
    return {};
  }
  auto err =
    read_trailer_failure(state.origin.http_status, *root, state.origin.client_context_id, [&state](error& target) {
      add_stream_context(target, state);
    });
  if (err) {
    err.message = fmt::format("{} after {} rows had been delivered. client_context_id={}",
                              err.message.empty() ? std::string{ "The query failed" } : err.message,
                              state.rows_delivered.load(),
                              state.origin.client_context_id);
  }
  return err;
}
} // namespace

struct query_result_impl
{
  query_result_impl(row_streamer rows, std::shared_ptr<stream_state> shared)
    : streamer{ std::move(rows) }
    , state{ std::move(shared) }
  {
  }

  row_streamer streamer;
  std::shared_ptr<stream_state> state{};
  std::optional<query_metadata> cached_metadata{};
  // the end's trailer, once a read has parsed it
  parsed_trailer trailer{};
};

namespace {
// What a read that found no row answers: the stream's failure, the failure the text after the
// rows reports, or the end.
template<typename Handler>
void
answer_without_rows(Handler& handler,
                    std::error_code ec,
                    const std::weak_ptr<query_result_impl>& weak,
                    const stream_state& state)
{
  if (ec) {
    // a result its owner has let go is as good as canceled by it
    auto self = weak.lock();
    return handler(std::monostate{}, stream_error(ec, state, !self || self->streamer.stopped_by_cancel()));
  }
  if (auto self = weak.lock(); self) {
    if (auto err = trailer_error(self->streamer.metadata(), state, self->trailer); err) {
      return handler(std::monostate{}, std::move(err));
    }
  }
  handler(query_result_end{}, error{});
}
} // namespace

query_result::query_result(row_streamer streamer, query_stream_origin origin)
  : impl_{ std::make_shared<query_result_impl>(std::move(streamer), std::make_shared<stream_state>()) }
{
  impl_->state->origin = std::move(origin);
}

void
query_result::next_row(next_row_handler handler)
{
  // The handler may wait inside the streamer, which the result holds: it refers back weakly.
  impl_->streamer.next_row([weak = std::weak_ptr<query_result_impl>{ impl_ },
                            state = impl_->state,
                            handler = std::move(handler)](std::string row, std::error_code ec) mutable {
    if (ec || row.empty()) {
      return answer_without_rows(handler, ec, weak, *state);
    }
    state->rows_delivered.fetch_add(1);
    handler(query_result_row{ std::move(row) }, error{});
  });
}

void
query_result::next_batch(next_batch_handler handler)
{
  // as next_row: the handler may wait inside the streamer
  impl_->streamer.next_batch([weak = std::weak_ptr<query_result_impl>{ impl_ },
                              state = impl_->state,
                              handler = std::move(handler)](utils::json::row_batch rows, std::error_code ec) mutable {
    if (ec || rows.empty()) {
      return answer_without_rows(handler, ec, weak, *state);
    }
    state->rows_delivered.fetch_add(rows.size());
    handler(std::move(rows), error{});
  });
}

void
query_result::rows_dropped(std::uint64_t count)
{
  impl_->state->rows_delivered.fetch_sub(count);
}

void
query_result::cancel()
{
  impl_->streamer.cancel();
}

bool
query_result::stopped() const
{
  return impl_->streamer.stopped();
}

std::size_t
query_result::memory_held() const
{
  return sizeof(query_result_impl) + sizeof(stream_state) + impl_->streamer.memory_held();
}

std::optional<query_metadata>
query_result::metadata()
{
  if (impl_->cached_metadata) {
    return impl_->cached_metadata;
  }
  auto trailer = impl_->streamer.metadata();
  if (!trailer || trailer->empty()) {
    return std::nullopt;
  }
  {
    // the root a read of the end has already parsed, the same text
    const std::scoped_lock lock(impl_->trailer.mutex);
    if (impl_->trailer.root) {
      impl_->cached_metadata = read_query_metadata(*impl_->trailer.root);
      return impl_->cached_metadata;
    }
  }
  impl_->cached_metadata = read_query_metadata(*trailer);
  return impl_->cached_metadata;
}
} // namespace tarnwick::core::quellar
