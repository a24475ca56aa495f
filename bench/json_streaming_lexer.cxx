// Throughput of the streaming row lexer over a query response of about 2 MiB whose rows are 8 B,
// 100 B, 1 KiB or 100 KiB long, fed in chunks of 1 B, 512 B or 16 KiB, beside memchr over the
// same bytes in the same chunks (a scan for a byte the document never holds: the least any
// reader of the body must do). Every iteration runs one document through each; the counters
// give MB/s and rows/s of both, their ratio (lexer / memchr, the median over the iterations), and
// CPU time and allocations per document.
//
// bm_lexer_beside_simdjson sets the lexer, fed in 16 KiB chunks, beside a JSON parser built for
// speed: simdjson's on-demand API over the whole document (padded once, outside the timing),
// iterating the "results" array and taking each row's raw text. There "ratio" is lexer /
// simdjson, and memchr runs in the same iterations for scale. Built without simdjson, that
// benchmark reports one line saying so and nothing else.

#include "bench/support/measure.hxx"

#include "core/utils/json_streaming_lexer.hxx"

#include <benchmark/benchmark.h>

#if defined(TWPP_BENCH_WITH_SIMDJSON)
#include <simdjson.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {
using tarnwick::core::utils::json::stream_control;
using tarnwick::core::utils::json::streaming_lexer;

constexpr std::size_t document_target = 2 * 1024 * 1024;

// One row of exactly `size` bytes (at least 8): small rows are a short object, larger ones carry
// numbers, a nested object and an escape before a padding string.
std::string
row_of_size(std::size_t size, std::size_t n)
{
  std::string head = size >= 100 ? R"({"id":)" + std::to_string(100000 + n % 900000) +
                                     R"(,"geo":{"lat":52.37,"lon":4.89},"tags":["a\"b",true,null],"v":")"
                                 : R"({"v":")";
  const std::string tail = R"("})";
  const std::size_t padding = size - head.size() - tail.size();
  head.append(padding, 'x');
  return head + tail;
}

struct document
{
  std::string text;
  std::size_t rows;
};

document
response_of(std::size_t row_size)
{
  document out{ R"({"requestID":"5c0ae2e7","signature":{"*":"*"},"results":[)", 0 };
  while (out.text.size() < document_target) {
    if (out.rows > 0) {
      out.text += ',';
    }
    out.text += row_of_size(row_size, out.rows);
    ++out.rows;
  }
  out.text +=
    R"(],"status":"success","metrics":{"elapsedTime":"1.5s","resultCount":)" + std::to_string(out.rows) + "}}";
  return out;
}

// One document through the row lexer, fed in chunks of `chunk_size`; false when it did not
// complete.
bool
lex_once(std::string_view text,
         std::size_t chunk_size,
         tarnwick::bench::tally& into,
         std::uint64_t& rows_seen,
         std::uint64_t& row_bytes)
{
  const tarnwick::bench::stretch lexer_stretch{};
  streaming_lexer lexer{ "/results/^", 4 };
  lexer.on_row([&](std::string row) {
    ++rows_seen;
    row_bytes += row.size();
    benchmark::DoNotOptimize(row.data());
    return stream_control::keep_going;
  });
  for (std::size_t at = 0; at < text.size(); at += chunk_size) {
    lexer.feed(text.substr(at, chunk_size));
  }
  if (!lexer.document_complete()) {
    return false;
  }
  lexer_stretch.finish(into, 1);
  return true;
}

void
memchr_once(std::string_view text, std::size_t chunk_size, tarnwick::bench::tally& into)
{
  const tarnwick::bench::stretch memchr_stretch{};
  for (std::size_t at = 0; at < text.size(); at += chunk_size) {
    const auto piece = text.substr(at, chunk_size);
    benchmark::DoNotOptimize(std::memchr(piece.data(), '\x01', piece.size()));
  }
  benchmark::ClobberMemory();
  memchr_stretch.finish(into, 1);
}

double
per_second(double amount, const tarnwick::bench::tally& t)
{
  return t.wall_seconds > 0 ? amount * static_cast<double>(t.ops) / t.wall_seconds : 0.0;
}

void
bm_lexer_beside_memchr(benchmark::State& state)
{
  const auto row_size = static_cast<std::size_t>(state.range(0));
  const auto chunk_size = static_cast<std::size_t>(state.range(1));
  const auto doc = response_of(row_size);
  const std::string_view text{ doc.text };

  tarnwick::bench::tally lexed{};
  tarnwick::bench::tally scanned{};
  std::uint64_t rows_seen = 0;
  std::uint64_t row_bytes = 0;
  for (auto _ : state) {
    if (!lex_once(text, chunk_size, lexed, rows_seen, row_bytes)) {
      state.SkipWithError("the document did not complete");
      return;
    }
    memchr_once(text, chunk_size, scanned);
  }
  if (rows_seen != doc.rows * static_cast<std::uint64_t>(state.iterations()) || row_bytes != rows_seen * row_size) {
    state.SkipWithError("rows went missing or came out cut wrong");
    return;
  }
  tarnwick::bench::report(state, lexed, scanned);
  const auto bytes = static_cast<double>(text.size());
  const auto rows = static_cast<double>(doc.rows);
  state.counters["MB_per_s"] = per_second(bytes, lexed) / 1e6;
  state.counters["memchr_MB_per_s"] = per_second(bytes, scanned) / 1e6;
  state.counters["rows_per_s"] = per_second(rows, lexed);
  state.counters["memchr_rows_per_s"] = per_second(rows, scanned);
}
BENCHMARK(bm_lexer_beside_memchr)
  ->ArgNames({ "row_bytes", "chunk_bytes" })
  ->ArgsProduct({ { 8, 100, 1024, 100 * 1024 }, { 1, 512, 16 * 1024 } })
  ->Unit(benchmark::kMillisecond);
#if defined(TWPP_BENCH_WITH_SIMDJSON)
// The rows of one document through simdjson's on-demand API; false when it could not read them.
bool
simdjson_once(simdjson::ondemand::parser& parser,
              const simdjson::padded_string& padded,
              tarnwick::bench::tally& into,
              std::uint64_t& rows_seen,
              std::uint64_t& row_bytes)
{
  const tarnwick::bench::stretch simdjson_stretch{};
  simdjson::ondemand::document doc;
  if (parser.iterate(padded).get(doc) != simdjson::SUCCESS) {
    return false;
  }
  simdjson::ondemand::array rows;
  if (doc["results"].get_array().get(rows) != simdjson::SUCCESS) {
    return false;
  }
  for (auto element : rows) {
    simdjson::ondemand::object row;
    std::string_view raw;
    if (element.get_object().get(row) != simdjson::SUCCESS || row.raw_json().get(raw) != simdjson::SUCCESS) {
      return false;
    }
    ++rows_seen;
    row_bytes += raw.size();
    benchmark::DoNotOptimize(raw.data());
  }
  simdjson_stretch.finish(into, 1);
  return true;
}
#endif

void
bm_lexer_beside_simdjson(benchmark::State& state)
{
#if defined(TWPP_BENCH_WITH_SIMDJSON)
  const auto row_size = static_cast<std::size_t>(state.range(0));
  const auto chunk_size = static_cast<std::size_t>(state.range(1));
  const auto doc = response_of(row_size);
  const std::string_view text{ doc.text };
  const simdjson::padded_string padded{ text };
  simdjson::ondemand::parser parser;

  tarnwick::bench::tally lexed{};
  tarnwick::bench::tally parsed{};
  tarnwick::bench::tally scanned{};
  std::uint64_t lexer_rows = 0;
  std::uint64_t lexer_bytes = 0;
  std::uint64_t simdjson_rows = 0;
  std::uint64_t simdjson_bytes = 0;
  for (auto _ : state) {
    if (!lex_once(text, chunk_size, lexed, lexer_rows, lexer_bytes)) {
      state.SkipWithError("the document did not complete");
      return;
    }
    if (!simdjson_once(parser, padded, parsed, simdjson_rows, simdjson_bytes)) {
      state.SkipWithError("simdjson could not read the rows");
      return;
    }
    memchr_once(text, chunk_size, scanned);
  }
  const auto expected_rows = doc.rows * static_cast<std::uint64_t>(state.iterations());
  if (lexer_rows != expected_rows || simdjson_rows != expected_rows || lexer_bytes != lexer_rows * row_size ||
      simdjson_bytes != simdjson_rows * row_size) {
    state.SkipWithError("rows went missing or came out cut wrong");
    return;
  }
  tarnwick::bench::report(state, lexed, parsed);
  const auto bytes = static_cast<double>(text.size());
  const auto lexer_rate = per_second(bytes, lexed);
  const auto memchr_rate = per_second(bytes, scanned);
  state.counters["MB_per_s"] = lexer_rate / 1e6;
  state.counters["simdjson_MB_per_s"] = per_second(bytes, parsed) / 1e6;
  state.counters["memchr_MB_per_s"] = memchr_rate / 1e6;
  state.counters["ratio_to_memchr"] = memchr_rate > 0 ? lexer_rate / memchr_rate : 0.0;
  state.SetLabel(std::string{ "simdjson " } + simdjson::get_active_implementation()->name());
#else
  state.SkipWithError("built without simdjson (Debian's libsimdjson-dev): no simdjson column");
#endif
}
BENCHMARK(bm_lexer_beside_simdjson)
  ->ArgNames({ "row_bytes", "chunk_bytes" })
  ->ArgsProduct({ { 100, 1024 }, { 16 * 1024 } })
  ->Unit(benchmark::kMillisecond);
} // namespace
