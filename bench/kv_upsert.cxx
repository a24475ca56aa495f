// Upserts per second and their p50/p99 latency with 64 in flight through `cluster::execute` on an
// open bucket, against the bench's native epoll server (which stores nothing and answers every
// upsert with a CAS and a mutation token), beside a bare socket loop sending the same UPSERT
// frames at the same depth to the same server. The counters are those of the get benchmark.

#include "bench/support/kv_cluster_fixture.hxx"
#include "bench/support/kv_frames.hxx"
#include "bench/support/kv_request_chain.hxx"
#include "bench/support/native_server.hxx"

#include "core/cluster_execute.hxx"
#include "core/operations/document_upsert.hxx"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

namespace {
using namespace tarnwick::core;

// the flags of a JSON document
constexpr std::uint32_t json_flags = 0x0200'0006;

operations::upsert_request
bench_upsert()
{
  operations::upsert_request request{};
  request.id = tarnwick::bench::bench_document_id();
  request.timeout = std::chrono::seconds(10);
  request.flags = json_flags;
  const std::string_view document{ tarnwick::bench::default_document };
  request.value.resize(document.size());
  std::memcpy(request.value.data(), document.data(), document.size());
  return request;
}

bool
succeeded(const operations::upsert_response& response)
{
  return !response.ctx.ec() && response.cas != 0;
}

void
upserts(benchmark::State& state)
{
  static tarnwick::bench::kv_cluster_fixture f{};
  auto frame_request = bench_upsert();
  frame_request.id.collection_uid(0);
  tarnwick::bench::measure_requests(
    state,
    f.server,
    tarnwick::bench::client_frame(frame_request),
    bench_upsert,
    [](operations::upsert_request&& request, auto&& handler) {
      f.cluster.execute(std::move(request), std::forward<decltype(handler)>(handler));
    },
    succeeded);
}

BENCHMARK(upserts)->ArgName("in_flight")->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace
