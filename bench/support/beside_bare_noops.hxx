#pragma once

#include "bench/support/bare_noop_loop.hxx"
#include "bench/support/measure.hxx"
#include "bench/support/native_server.hxx"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

namespace tarnwick::bench {
// Runs a key-value client beside the bare NOOP loop at the same depth against the same server:
// each iteration a stretch of `ops` operations of each, then the report of both. `client(ops)`
// runs the client's stretch and says whether every operation succeeded.
template<typename Client>
void
run_beside_bare_noops(benchmark::State& state,
                      const native_server& server,
                      std::size_t in_flight,
                      std::int64_t ops,
                      Client&& client)
{
  bare_noop_loop bare_loop(server.port(), in_flight);
  tally measured{};
  tally bare{};
  for (auto _ : state) {
    const stretch client_stretch(&server);
    const bool succeeded = client(ops);
    state.SetIterationTime(client_stretch.finish(measured, ops));
    if (!succeeded) {
      state.SkipWithError("some operations failed");
      return;
    }

    const stretch bare_stretch(&server);
    const auto done = bare_loop.run(ops);
    bare_stretch.finish(bare, done);
    if (done == 0) {
      state.SkipWithError("the bare loop failed");
      return;
    }
  }
  report(state, measured, bare);
}
} // namespace tarnwick::bench
