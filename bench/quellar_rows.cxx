// Rows per second of a Quellar query read end to end: a cluster opened against the bench's native
// key-value server, whose map names the native HTTP server as the analytics node; the HTTP
// component's streamed response, the row streamer and the query result, the rows pulled on the I/O
// thread as a consumer would (every row already buffered at once, the binding's way, batched:1;
// or one row a call, batched:0). The HTTP server answers every request from memory
// with one pre-built chunked body in 16 KiB chunks (rows span chunk boundaries), so it costs next
// to nothing. Beside it, the same request written over a bare socket to the same server and the
// same response read to the end without parsing: how fast the bytes can come, which must stay
// several times the client's rate for the client to be what is measured. Rows of about 100 B and
// 1 KiB. Every iteration runs one query through each; the counters give both rates in rows/s
// (ops_per_s, bare_ops_per_s), MB/s (of row text for the client, of the whole response for the
// bare reader), their ratio, and CPU time and allocations per row (the servers' threads left out).

#include "bench/support/measure.hxx"
#include "bench/support/native_server.hxx"

#include "core/cluster.hxx"
#include "core/cluster_credentials.hxx"
#include "core/cluster_options.hxx"
#include "core/crypto/base64.hxx"
#include "core/http_component.hxx"
#include "core/http_request.hxx"
#include "core/origin.hxx"
#include "core/quellar/query_result.hxx"
#include "core/row_streamer.hxx"

#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {
using namespace tarnwick;
using namespace std::chrono_literals;

using bench::native_server;
using bench::server_protocol;

constexpr std::size_t chunk_size = 16 * 1024;

// The response document's text and the bytes of its rows.
struct quellar_document
{
  std::string text{};
  std::int64_t row_bytes{ 0 };
};

quellar_document
document(std::int64_t rows, std::int64_t padding)
{
  quellar_document doc{};
  const std::string pad(static_cast<std::size_t>(padding), 'x');
  doc.text = R"({"requestID":"bench-request","signature":{"*":"*"},"results":[)";
  for (std::int64_t k = 0; k < rows; ++k) {
    const auto row = R"({"i":)" + std::to_string(k) + R"(,"pad":")" + pad + R"("})";
    doc.row_bytes += static_cast<std::int64_t>(row.size());
    if (k > 0) {
      doc.text += ',';
    }
    doc.text += row;
  }
  doc.text += fmt::format(R"(],"plans":{{}},"status":"success","metrics":{{"elapsedTime":"12.5ms",)"
                          R"("executionTime":"11.25ms","resultCount":{},"resultSize":{},"processedObjects":{}}},)"
                          R"("warnings":[]}})",
                          rows,
                          doc.row_bytes,
                          rows);
  return doc;
}

// The whole HTTP reply: head and the document in chunks.
std::string
chunked_reply(const std::string& text)
{
  std::string reply = "HTTP/1.1 200 OK\r\ncontent-type: application/json; charset=UTF-8\r\n"
                      "transfer-encoding: chunked\r\nconnection: keep-alive\r\n\r\n";
  for (std::size_t at = 0; at < text.size(); at += chunk_size) {
    const auto piece = std::string_view{ text }.substr(at, chunk_size);
    reply += fmt::format("{:x}\r\n", piece.size());
    reply += piece;
    reply += "\r\n";
  }
  reply += "0\r\n\r\n";
  return reply;
}

// The pair of servers one case runs against: the HTTP server that answers the query and the
// key-value server whose map points at it.
struct bench_servers
{
  bench_servers(std::int64_t rows, std::int64_t padding)
    : doc{ document(rows, padding) }
    , http{ server_protocol::http, 1, { chunked_reply(doc.text), 0 } }
    , key_value{ server_protocol::key_value, 1, { {}, http.port() } }
  {
    doc.text = std::string{}; // the server holds its own copy, in the reply
  }

  quellar_document doc;
  native_server http;
  native_server key_value;
};

// The request body both sides send (the server answers every request alike).
std::string
request_body()
{
  return nlohmann::json{ { "statement", "SELECT * FROM bench" }, { "client_context_id", "bench-rows" } }.dump();
}

// A one-shot result the I/O thread hands to the bench thread.
template<typename T>
class handoff
{
public:
  void set(T value)
  {
    std::scoped_lock lock(mutex_);
    value_.emplace(std::move(value));
    ready_.notify_all();
  }

  std::optional<T> wait(std::chrono::seconds limit)
  {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, limit, [this]() { return value_.has_value(); });
    return value_;
  }

private:
  std::mutex mutex_{};
  std::condition_variable ready_{};
  std::optional<T> value_{};
};

// What one query gave: rows and their bytes, or failed.
struct query_outcome
{
  bool ok{ false };
  std::int64_t rows{ 0 };
  std::int64_t bytes{ 0 };
};

// Pulls every row of one query result on the I/O thread; rows that are already there answer
// inside the call, so the loop goes round instead of nesting.
class row_drain : public std::enable_shared_from_this<row_drain>
{
public:
  row_drain(core::quellar::query_result result, bool batched)
    : result_{ std::move(result) }
    , batched_{ batched }
  {
  }

  void start(std::shared_ptr<handoff<query_outcome>> done)
  {
    done_ = std::move(done);
    pull();
  }

private:
  void pull()
  {
    for (;;) {
      answered_inside_ = false;
      in_pull_ = true;
      if (batched_) {
        result_.next_batch(
          [self = shared_from_this()](
            std::variant<std::monostate, core::utils::json::row_batch, core::quellar::query_result_end> item,
            core::quellar::error error) { self->on_batch(std::move(item), error); });
      } else {
        result_.next_row(
          [self = shared_from_this()](
            std::variant<std::monostate, core::quellar::query_result_row, core::quellar::query_result_end> item,
            core::quellar::error error) { self->on_row(std::move(item), error); });
      }
      in_pull_ = false;
      if (!answered_inside_ || finished_) {
        return;
      }
    }
  }

  void on_row(std::variant<std::monostate, core::quellar::query_result_row, core::quellar::query_result_end> item,
              const core::quellar::error& error)
  {
    if (ends_the_rows(item, error)) {
      return;
    }
    ++outcome_.rows;
    outcome_.bytes += static_cast<std::int64_t>(std::get<core::quellar::query_result_row>(item).content.size());
    pull_again();
  }

  void on_batch(std::variant<std::monostate, core::utils::json::row_batch, core::quellar::query_result_end> item,
                const core::quellar::error& error)
  {
    if (ends_the_rows(item, error)) {
      return;
    }
    const auto& rows = std::get<core::utils::json::row_batch>(item);
    // each row looked at as a consumer would, one after the other
    for (std::size_t k = 0; k < rows.size(); ++k) {
      outcome_.bytes += static_cast<std::int64_t>(rows.row(k).size());
    }
    outcome_.rows += static_cast<std::int64_t>(rows.size());
    pull_again();
  }

  // An error or the end finishes the drain.
  template<typename Item>
  bool ends_the_rows(const Item& item, const core::quellar::error& error)
  {
    if (error || std::holds_alternative<std::monostate>(item)) {
      finish(false);
      return true;
    }
    if (std::holds_alternative<core::quellar::query_result_end>(item)) {
      finish(result_.metadata().has_value());
      return true;
    }
    return false;
  }

  void pull_again()
  {
    if (in_pull_) {
      answered_inside_ = true;
      return;
    }
    pull();
  }

  void finish(bool ok)
  {
    finished_ = true;
    outcome_.ok = ok;
    done_->set(outcome_);
  }

  core::quellar::query_result result_;
  bool batched_;
  std::shared_ptr<handoff<query_outcome>> done_{};
  query_outcome outcome_{};
  bool in_pull_{ false };
  bool answered_inside_{ false };
  bool finished_{ false };
};

// The client: a cluster opened against the native key-value server, which learns the Quellar node
// from the cluster map, and the HTTP component over it.
class quellar_client
{
public:
  explicit quellar_client(std::uint16_t key_value_port)
    : guard_{ asio::make_work_guard(ctx_) }
  {
    thread_ = std::thread([this]() { ctx_.run(); });
    core::cluster_credentials credentials{};
    credentials.username = "bench";
    credentials.password = "bench";
    credentials.allowed_sasl_mechanisms = std::vector<std::string>{ "PLAIN" };
    core::cluster_options options{};
    options.network = "default";
    options.enable_dns_srv = false;
    handoff<std::error_code> opened;
    cluster_.open_in_background(core::origin(credentials, "127.0.0.1", key_value_port, options),
                                [&opened](std::error_code ec) { opened.set(ec); });
    open_ = opened.wait(30s) == std::error_code{};
    component_ = std::make_unique<core::http_component>(ctx_, cluster_);
  }

  ~quellar_client()
  {
    component_.reset();
    handoff<bool> closed;
    cluster_.close([&closed]() { closed.set(true); });
    closed.wait(30s);
    guard_.reset();
    // nothing is left to run once the cluster has closed; a timer still armed must not hold the exit
    ctx_.stop();
    thread_.join();
  }

  quellar_client(const quellar_client&) = delete;
  quellar_client& operator=(const quellar_client&) = delete;

  [[nodiscard]] bool open() const { return open_; }

  query_outcome run(bool batched)
  {
    core::http_request request{};
    request.type = core::service_type::analytics;
    request.method = "POST";
    request.path = "/api/v1/request";
    request.headers["content-type"] = "application/json";
    request.headers["connection"] = "keep-alive";
    request.body = request_body();
    request.client_context_id = "bench-rows";
    request.timeout = 30s;
    auto done = std::make_shared<handoff<query_outcome>>();
    auto* ctx = &ctx_;
    auto op = component_->do_http_request(
      request, [done, ctx, batched](core::http_response response, core::bootstrap_result result) {
        if (result.index() != 0 || response.status_code() != 200) {
          done->set({});
          return;
        }
        core::row_streamer streamer(*ctx, std::move(response), "/results/^", "bench-rows");
        auto drain = std::make_shared<row_drain>(core::quellar::query_result(streamer), batched);
        streamer.start([drain, done, ctx](std::string /* header */, std::error_code ec) {
          if (ec) {
            done->set({});
            return;
          }
          // the header arrives from inside the lexer: the rows are pulled from a fresh handler
          asio::post(*ctx, [drain, done]() { drain->start(done); });
        });
      });
    if (!op) {
      return {};
    }
    return done->wait(60s).value_or(query_outcome{});
  }

private:
  asio::io_context ctx_{};
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  core::cluster cluster_{ ctx_ };
  std::unique_ptr<core::http_component> component_{};
  bool open_{ false };
  std::thread thread_{};
};

// The reference: one keep-alive connection that writes the request and reads the chunked body
// until its last chunk, looking at nothing but the final bytes.
class bare_reader
{
public:
  explicit bare_reader(std::uint16_t port)
  {
    asio::ip::tcp::resolver resolver(ctx_);
    asio::connect(socket_, resolver.resolve("127.0.0.1", std::to_string(port)));
    const auto body = request_body();
    request_ =
      "POST /api/v1/request HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port) + "\r\nauthorization: Basic " +
      core::base64::encode("bench:bench") +
      "\r\nclient-context-id: bench-rows\r\nconnection: keep-alive\r\ncontent-length: " + std::to_string(body.size()) +
      "\r\ncontent-type: application/json\r\nuser-agent: bench\r\n\r\n" + body;
  }

  // The response's length in bytes; 0 when the connection broke.
  std::int64_t run()
  {
    std::error_code ec;
    asio::write(socket_, asio::buffer(request_), ec);
    if (ec) {
      return 0;
    }
    constexpr std::string_view last_chunk{ "\r\n0\r\n\r\n" };
    std::string tail;
    std::int64_t total = 0;
    for (;;) {
      const auto n = socket_.read_some(asio::buffer(buffer_), ec);
      if (ec) {
        return 0;
      }
      total += static_cast<std::int64_t>(n);
      tail.append(buffer_.data(), n);
      if (tail.size() > last_chunk.size()) {
        tail.erase(0, tail.size() - last_chunk.size());
      }
      if (tail == last_chunk) {
        return total;
      }
    }
  }

private:
  asio::io_context ctx_{};
  asio::ip::tcp::socket socket_{ ctx_ };
  std::string request_{};
  std::array<char, 64 * 1024> buffer_{};
};

void
bm_rows_beside_bare_socket(benchmark::State& state)
{
  const auto rows = state.range(0);
  const bench_servers servers(rows, state.range(1));
  quellar_client client(servers.key_value.port());
  if (!client.open()) {
    state.SkipWithError("the cluster did not open");
    return;
  }
  // the cluster map arrives in the background: the first query waits for it
  const bool batched = state.range(2) != 0;
  const auto warm = client.run(batched);
  if (!warm.ok || warm.rows != rows || warm.bytes != servers.doc.row_bytes) {
    state.SkipWithError("the warm-up query failed");
    return;
  }
  bare_reader bare_loop(servers.http.port());
  bench::tally streamed{};
  bench::tally bare{};
  std::int64_t row_bytes = 0;
  std::int64_t body_bytes = 0;
  for (auto _ : state) {
    const bench::stretch client_stretch(&servers.http);
    const auto outcome = client.run(batched);
    state.SetIterationTime(client_stretch.finish(streamed, outcome.rows));
    if (!outcome.ok || outcome.rows != rows) {
      state.SkipWithError("the query failed");
      return;
    }
    row_bytes += outcome.bytes;

    const bench::stretch bare_stretch(&servers.http);
    const auto read = bare_loop.run();
    bare_stretch.finish(bare, read > 0 ? rows : 0);
    if (read == 0) {
      state.SkipWithError("the bare read failed");
      return;
    }
    body_bytes += read;
  }
  bench::report(state, streamed, bare);
  state.counters["row_bytes"] = static_cast<double>(row_bytes) / static_cast<double>(streamed.ops);
  state.counters["MB_per_s"] = static_cast<double>(row_bytes) / streamed.wall_seconds / 1e6;
  state.counters["bare_MB_per_s"] = static_cast<double>(body_bytes) / bare.wall_seconds / 1e6;
}

// About half a second per query on an idle machine: rows of about 100 B and of about 1 KiB.
BENCHMARK(bm_rows_beside_bare_socket)
  ->ArgNames({ "rows", "padding", "batched" })
  ->Args({ 350000, 80, 1 })
  ->Args({ 200000, 1000, 1 })
  ->Args({ 350000, 80, 0 })
  ->Args({ 200000, 1000, 0 })
  ->Iterations(5)
  ->UseManualTime()
  ->Unit(benchmark::kMillisecond);
} // namespace
