#pragma once

#include "bench/support/bare_kv_loop.hxx"
#include "bench/support/beside_bare.hxx"
#include "bench/support/native_server.hxx"
#include "bench/support/op_pipeline.hxx"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace tarnwick::bench {
// Key-value requests in one stretch at `in_flight`: deep pipelines get longer stretches, so that
// filling and draining the pipeline stay a small share of it.
[[nodiscard]] inline std::int64_t
requests_per_stretch(std::size_t in_flight)
{
  constexpr std::int64_t per_iteration = 2048;
  return per_iteration * std::clamp<std::int64_t>(static_cast<std::int64_t>(in_flight) / 16, 1, 16);
}

// Starts requests until the pipeline's total have been started, each from an earlier one's
// handler: `make()` gives the next request, `execute(request, handler)` is the entry measured and
// `ok(response)` tells a success.
template<typename Make, typename Execute, typename Ok>
struct request_chain : std::enable_shared_from_this<request_chain<Make, Execute, Ok>>
{
  Make make;
  Execute execute;
  Ok ok;
  op_pipeline pipeline;

  request_chain(Make m, Execute e, Ok o, std::int64_t n)
    : make{ std::move(m) }
    , execute{ std::move(e) }
    , ok{ std::move(o) }
    , pipeline{ n }
  {
  }

  void send_next()
  {
    const auto index = pipeline.start();
    if (index < 0) {
      return;
    }
    execute(make(), [self = this->shared_from_this(), index](auto&& response) {
      if (!self->pipeline.complete(index, self->ok(response))) {
        self->send_next();
      }
    });
  }
};

// Runs a benchmark of one key-value entry at the benchmark's depth (its first argument), beside a
// bare loop sending `frame` at the same depth to the same server.
template<typename Make, typename Execute, typename Ok>
void
measure_requests(benchmark::State& state,
                 const native_server& server,
                 const std::vector<std::byte>& frame,
                 Make make,
                 Execute execute,
                 Ok ok)
{
  const auto in_flight = static_cast<std::size_t>(state.range(0));
  bare_kv_loop bare_loop(server.port(), in_flight, frame);
  run_beside_bare(state, server, bare_loop, in_flight, requests_per_stretch(in_flight), [&](std::int64_t n) {
    return std::make_shared<request_chain<Make, Execute, Ok>>(make, execute, ok, n);
  });
}
} // namespace tarnwick::bench
