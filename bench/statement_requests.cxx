// The query request's own costs, without a network: encode_to of a typical body (named and
// positional parameters, a bounded scan with its wait, a query context), and make_response over
// replies of 10, 10 000 and 100 000 rows of about 100 B, once with the rows collected into the
// response and once streamed to a row callback. The reply reaches the body in 16 KiB pieces, as
// the session hands it over. Counters: rows per second, allocations per row and peak_bytes, the
// most memory held at once while the reply was read and decoded (beyond what was live before).

#include "bench/support/allocation_counter.hxx"

#include "core/cluster_options.hxx"
#include "core/io/http_message.hxx"
#include "core/operations/document_query.hxx"
#include "core/query_cache.hxx"
#include "core/topology/configuration.hxx"
#include "core/utils/json_streaming_lexer.hxx"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace {
using namespace tarnwick;
using namespace std::chrono_literals;

constexpr std::size_t piece_size = 16 * 1024;

std::string
reply(std::int64_t rows)
{
  std::string text = R"({"requestID":"bench","clientContextID":"cc","signature":{"*":"*"},"results":[)";
  const std::string pad(60, 'x');
  for (std::int64_t k = 0; k < rows; ++k) {
    if (k > 0) {
      text += ',';
    }
    text += fmt::format(R"({{"id":{},"name":"row-{}","pad":"{}"}})", k, k, pad);
  }
  text += fmt::format(R"(],"status":"success","metrics":{{"elapsedTime":"12.5ms","executionTime":"11.25ms",)"
                      R"("resultCount":{},"resultSize":{}}}}})",
                      rows,
                      text.size());
  return text;
}

core::operations::query_request
typical_request()
{
  core::operations::query_request request{};
  request.statement = "SELECT name, email FROM `tundra`.`ironworks`.`users` WHERE age > $min AND city = $2";
  request.named_parameters["min"] = "21";
  request.positional_parameters = { R"("Oslo")", R"("Bergen")" };
  request.readonly = true;
  request.scan_consistency = core::operations::query_scan_consistency::request_plus;
  request.scan_wait = 50ms;
  request.query_context = "default:`tundra`.`ironworks`";
  request.client_context_id = "0f8e2b5c-6a8e-4b2f-9c1d-3e4f5a6b7c8d";
  return request;
}

void
BM_QueryEncode(benchmark::State& state)
{
  core::cluster_options options{};
  core::query_cache cache{};
  const auto config = std::make_shared<const core::topology::configuration>();
  const core::operations::http_command_context context{ config, options, cache, "127.0.0.1", 8093 };
  auto request = typical_request();
  const auto allocations = bench::allocation_count();
  std::size_t bytes = 0;
  for (auto _ : state) {
    core::io::http_request encoded{};
    encoded.client_context_id = *request.client_context_id;
    encoded.timeout = 75000ms;
    auto ec = request.encode_to(encoded, context);
    benchmark::DoNotOptimize(ec);
    bytes = encoded.body.size();
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
  state.counters["allocs_per_op"] =
    static_cast<double>(bench::allocation_count() - allocations) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryEncode);

// range(0): rows; range(1): 1 to stream them to a callback
void
BM_QueryMakeResponse(benchmark::State& state)
{
  const auto rows = state.range(0);
  const bool streamed = state.range(1) != 0;
  const auto text = reply(rows);
  core::operations::query_request request = typical_request();
  std::int64_t peak = 0;
  std::uint64_t seen = 0;
  const auto allocations = bench::allocation_count();
  for (auto _ : state) {
    const auto baseline = bench::reset_peak_bytes();
    core::io::http_response encoded{};
    encoded.status_code = 200;
    if (streamed) {
      core::io::http_streaming_info info{};
      info.pointer_expression = "/results/^";
      info.depth = 4;
      info.row_callback = [&seen](std::string&& row) {
        seen += row.empty() ? 0 : 1;
        return core::utils::json::stream_control::keep_going;
      };
      encoded.body.enable_json_streaming(std::move(info));
    }
    for (std::size_t at = 0; at < text.size(); at += piece_size) {
      encoded.body.append(std::string_view{ text }.substr(at, piece_size));
    }
    encoded.body.finish();
    core::http_error_context ctx{};
    ctx.client_context_id = "cc";
    // the family hands the body over in the context too
    ctx.http_body = encoded.body.data();
    auto response = request.make_response(std::move(ctx), std::move(encoded));
    benchmark::DoNotOptimize(response.rows.data());
    if (response.ctx.ec || response.rows.size() + seen == 0) {
      state.SkipWithError("the reply was not decoded");
      return;
    }
    peak = std::max(peak, bench::peak_bytes_since_reset() - baseline);
  }
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  state.counters["allocs_per_row"] = static_cast<double>(bench::allocation_count() - allocations) /
                                     static_cast<double>(state.iterations() * std::max<std::int64_t>(rows, 1));
  state.SetLabel(streamed ? "streamed" : "collected");
}
BENCHMARK(BM_QueryMakeResponse)->ArgsProduct({ { 10, 10'000, 100'000 }, { 0, 1 } })->Unit(benchmark::kMicrosecond);
} // namespace
