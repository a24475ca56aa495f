// Rows per second of a Quellar query read end to end: a cluster opened against the test cluster,
// the HTTP component's streamed response, the row streamer and the query result, the rows pulled
// one after another on the I/O thread as a consumer would. Beside it, the same request written
// over a bare socket to the same server and its response bytes read to the end without parsing:
// what the server can send, so a client rate near it says the server is the bottleneck, and a
// ratio well below 1 that the client is. Rows of about 100 B and 1 KiB in the test cluster's
// regular layout (one chunk per row). Every iteration runs one query through each; the counters
// give both rates in rows/s (ops_per_s, bare_ops_per_s), MB/s (of row text for the client, of the
// whole response for the bare reader), their ratio, and CPU time
// and allocations per row (the server is another process, so its CPU time is not counted).

#include "bench/support/measure.hxx"

#include "core/cluster.hxx"
#include "core/cluster_credentials.hxx"
#include "core/cluster_options.hxx"
#include "core/crypto/base64.hxx"
#include "core/http_component.hxx"
#include "core/http_request.hxx"
#include "core/origin.hxx"
#include "core/quellar/query_result.hxx"
#include "core/row_streamer.hxx"
#include "tests/support/test_cluster.hxx"

#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <benchmark/benchmark.h>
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

test::test_cluster&
peer()
{
  static test::test_cluster cluster{ test::test_cluster_options{ 1 } };
  return cluster;
}

std::string
statement(std::int64_t rows, std::int64_t padding)
{
  return R"(/*tw:{"rows":)" + std::to_string(rows) + R"(,"rowPadding":)" + std::to_string(padding) +
         R"(,"regular":true}*/ SELECT 1)";
}

// The request body; the client context id seeds nothing in the regular layout, so both sides get
// the same bytes but the request id.
std::string
request_body(const std::string& text)
{
  return nlohmann::json{ { "statement", text }, { "client_context_id", "bench-rows" } }.dump();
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

// Pulls every row of one query result on the I/O thread; a row that is already there answers
// inside next_row, so the loop goes round instead of nesting.
class row_drain : public std::enable_shared_from_this<row_drain>
{
public:
  explicit row_drain(core::quellar::query_result result)
    : result_{ std::move(result) }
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
      result_.next_row(
        [self = shared_from_this()](
          std::variant<std::monostate, core::quellar::query_result_row, core::quellar::query_result_end> item,
          core::quellar::error error) { self->on_row(std::move(item), error); });
      in_pull_ = false;
      if (!answered_inside_ || finished_) {
        return;
      }
    }
  }

  void on_row(std::variant<std::monostate, core::quellar::query_result_row, core::quellar::query_result_end> item,
              const core::quellar::error& error)
  {
    if (error || std::holds_alternative<std::monostate>(item)) {
      finish(false);
      return;
    }
    if (std::holds_alternative<core::quellar::query_result_end>(item)) {
      finish(result_.metadata().has_value());
      return;
    }
    ++outcome_.rows;
    outcome_.bytes += static_cast<std::int64_t>(std::get<core::quellar::query_result_row>(item).content.size());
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
  std::shared_ptr<handoff<query_outcome>> done_{};
  query_outcome outcome_{};
  bool in_pull_{ false };
  bool answered_inside_{ false };
  bool finished_{ false };
};

// The client: a cluster opened against the test cluster's key-value port, which learns the
// Quellar node from the cluster map, and the HTTP component over it.
class quellar_client
{
public:
  quellar_client()
    : guard_{ asio::make_work_guard(ctx_) }
  {
    thread_ = std::thread([this]() { ctx_.run(); });
    core::cluster_credentials credentials{};
    credentials.username = peer().username();
    credentials.password = peer().password();
    core::cluster_options options{};
    options.network = "default";
    options.enable_dns_srv = false;
    handoff<std::error_code> opened;
    cluster_.open_in_background(core::origin(credentials, "127.0.0.1", peer().port(0, "kv"), options),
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

  query_outcome run(const std::string& text)
  {
    core::http_request request{};
    request.type = core::service_type::analytics;
    request.method = "POST";
    request.path = "/api/v1/request";
    request.headers["content-type"] = "application/json";
    request.headers["connection"] = "keep-alive";
    request.body = request_body(text);
    request.client_context_id = "bench-rows";
    request.timeout = 30s;
    auto done = std::make_shared<handoff<query_outcome>>();
    auto* ctx = &ctx_;
    auto op =
      component_->do_http_request(request, [done, ctx](core::http_response response, core::bootstrap_result result) {
        if (result.index() != 0 || response.status_code() != 200) {
          done->set({});
          return;
        }
        core::row_streamer streamer(*ctx, std::move(response), "/results/^", "bench-rows");
        auto drain = std::make_shared<row_drain>(core::quellar::query_result(streamer));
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
  explicit bare_reader(const std::string& text)
  {
    asio::ip::tcp::resolver resolver(ctx_);
    asio::connect(socket_, resolver.resolve("127.0.0.1", std::to_string(peer().port(0, "tzan"))));
    const auto body = request_body(text);
    request_ =
      "POST /api/v1/request HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(peer().port(0, "tzan")) +
      "\r\nauthorization: Basic " + core::base64::encode(peer().username() + ":" + peer().password()) +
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
  const auto padding = state.range(1);
  const auto text = statement(rows, padding);
  quellar_client client;
  if (!client.open()) {
    state.SkipWithError("the cluster did not open");
    return;
  }
  // the cluster map arrives in the background: the first query waits for it
  std::optional<query_outcome> warm{};
  for (int attempt = 0; attempt < 100 && !(warm && warm->ok); ++attempt) {
    warm = client.run(statement(10, padding));
    if (!warm->ok) {
      std::this_thread::sleep_for(100ms);
    }
  }
  if (!warm || !warm->ok) {
    state.SkipWithError("no query succeeded");
    return;
  }
  bare_reader bare_loop(text);
  bench::tally streamed{};
  bench::tally bare{};
  std::int64_t row_bytes = 0;
  std::int64_t body_bytes = 0;
  for (auto _ : state) {
    const bench::stretch client_stretch{};
    const auto outcome = client.run(text);
    state.SetIterationTime(client_stretch.finish(streamed, outcome.rows));
    if (!outcome.ok || outcome.rows != rows) {
      state.SkipWithError("the query failed");
      return;
    }
    row_bytes += outcome.bytes;

    const bench::stretch bare_stretch{};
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

// A few hundred milliseconds per case: 20,000 rows of about 100 B, 5,000 of about 1 KiB.
BENCHMARK(bm_rows_beside_bare_socket)
  ->ArgNames({ "rows", "padding" })
  ->Args({ 20000, 80 })
  ->Args({ 5000, 1000 })
  ->Iterations(5)
  ->UseManualTime()
  ->Unit(benchmark::kMillisecond);
} // namespace
