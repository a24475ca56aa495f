#pragma once

#include "bench/support/bare_kv_loop.hxx"
#include "bench/support/measure.hxx"
#include "bench/support/native_server.hxx"
#include "bench/support/op_pipeline.hxx"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

namespace tarnwick::bench {
// Runs the iterations of a client-beside-bare benchmark and reports them: each iteration is a
// stretch of `per_stretch` client operations with `in_flight` of them going, then a stretch of the
// bare loop at its own depth against the same server. `make_chain(n)` gives a shared chain with
// `send_next()` (starts the next operation, each started from an earlier one's completion) and
// `pipeline` (its op_pipeline of n operations).
template<typename MakeChain>
void
run_beside_bare(benchmark::State& state,
                const native_server& server,
                bare_kv_loop& bare_loop,
                std::size_t in_flight,
                std::int64_t per_stretch,
                MakeChain&& make_chain)
{
  tally client{};
  tally bare{};
  for (auto _ : state) {
    auto chain = make_chain(per_stretch);
    const stretch client_stretch(&server);
    for (std::size_t i = 0; i < in_flight; ++i) {
      chain->send_next();
    }
    chain->pipeline.wait();
    state.SetIterationTime(client_stretch.finish(client, per_stretch));
    if (chain->pipeline.failed() > 0) {
      state.SkipWithError("some client operations failed");
      return;
    }
    const auto& latencies = chain->pipeline.latencies();
    client.latencies_ns.insert(client.latencies_ns.end(), latencies.begin(), latencies.end());

    // room for the bare loop's latencies outside its stretch, so that its allocations stay zero
    bare.latencies_ns.reserve(bare.latencies_ns.size() + static_cast<std::size_t>(per_stretch) + in_flight);
    const stretch bare_stretch(&server);
    const auto done = bare_loop.run(per_stretch, &bare.latencies_ns);
    bare_stretch.finish(bare, done);
    if (done == 0) {
      state.SkipWithError("the bare loop failed");
      return;
    }
  }
  report(state, client, bare);
}
} // namespace tarnwick::bench
