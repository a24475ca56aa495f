// NOOP round trips through one bootstrapped key-value session (`io::mcbp_session`) with 1, 16, 64,
// 256 and 1024 in flight, against the bench's native epoll server, beside a bare socket loop at the
// same depth against the same server. Every iteration runs a stretch of each; the counters give
// both rates, their ratio (client / bare, the median over the iterations), p50 and p99 latency of
// both, and CPU time and allocations per operation (the server's threads left out).

#include "bench/support/bare_kv_loop.hxx"
#include "bench/support/beside_bare.hxx"
#include "bench/support/kv_frames.hxx"
#include "bench/support/kv_session_fixture.hxx"
#include "bench/support/op_pipeline.hxx"

#include "core/io/mcbp_session.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/cmd_noop.hxx"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {
using namespace tarnwick::core;
using tarnwick::bench::kv_session_fixture;

constexpr std::int64_t round_trips_per_iteration = 2048;

// Round trips in one stretch at `in_flight`: a stretch fills the pipeline at its start and drains
// it at its end, so deep pipelines get longer stretches, which keeps those ends a small share and
// a few milliseconds of preemption from deciding a stretch.
std::int64_t
round_trips_per_stretch(std::size_t in_flight)
{
  return round_trips_per_iteration * std::max<std::int64_t>(1, static_cast<std::int64_t>(in_flight) / 16);
}

kv_session_fixture&
shared_fixture()
{
  static kv_session_fixture f{};
  return f;
}

// Sends NOOPs until the pipeline's total have been sent, keeping the chain going from each
// completion.
struct noop_chain : std::enable_shared_from_this<noop_chain>
{
  io::mcbp_session session;
  tarnwick::bench::op_pipeline pipeline;

  noop_chain(io::mcbp_session s, std::int64_t n)
    : session{ std::move(s) }
    , pipeline{ n }
  {
  }

  void send_next()
  {
    const auto index = pipeline.start();
    if (index < 0) {
      return;
    }
    protocol::client_request<protocol::mcbp_noop_request_body> request{};
    const auto opaque = session.next_opaque();
    request.opaque(opaque);
    session.write_and_subscribe(opaque,
                                request.encode_request_packet(),
                                [self = shared_from_this(), index](std::error_code ec, auto, io::mcbp_message&&, auto) {
                                  if (!self->pipeline.complete(index, !ec)) {
                                    self->send_next();
                                  }
                                });
  }
};

void
noop_round_trips(benchmark::State& state)
{
  auto& f = shared_fixture();
  const auto in_flight = static_cast<std::size_t>(state.range(0));
  tarnwick::bench::bare_kv_loop bare_loop(f.server.port(), in_flight, tarnwick::bench::noop_frame());
  tarnwick::bench::run_beside_bare(
    state, f.server, bare_loop, in_flight, round_trips_per_stretch(in_flight), [&f](std::int64_t n) {
      return std::make_shared<noop_chain>(f.session, n);
    });
}

BENCHMARK(noop_round_trips)
  ->ArgName("in_flight")
  ->Arg(1)
  ->Arg(16)
  ->Arg(64)
  ->Arg(256)
  ->Arg(1024)
  ->UseManualTime()
  ->Unit(benchmark::kMillisecond);

// The server's headroom: bare loops alone, one per thread, 256 in flight each. When the total
// rate grows with the threads, one bare loop (the reference above) is not limited by the server.
void
bare_headroom(benchmark::State& state)
{
  auto& f = shared_fixture();
  tarnwick::bench::bare_kv_loop bare_loop(f.server.port(), 256, tarnwick::bench::noop_frame());
  std::int64_t round_trips = 0;
  for (auto _ : state) {
    const auto done = bare_loop.run(round_trips_per_iteration * 4);
    if (done == 0) {
      state.SkipWithError("the bare loop failed");
      return;
    }
    round_trips += done;
  }
  state.counters["bare_ops_per_s"] = benchmark::Counter(static_cast<double>(round_trips), benchmark::Counter::kIsRate);
}

BENCHMARK(bare_headroom)->ThreadRange(1, 4)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace
