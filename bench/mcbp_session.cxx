// NOOP round trips through one bootstrapped key-value session (`io::mcbp_session`) with 1, 16, 64
// and 256 in flight, against the bench's native epoll server, beside a bare socket loop at the
// same depth against the same server. Every iteration runs a stretch of each; the counters give
// both rates, their ratio (client / bare, the median over the iterations), and CPU time and
// allocations per operation (the server's threads left out).

#include "bench/support/bare_noop_loop.hxx"
#include "bench/support/beside_bare_noops.hxx"
#include "bench/support/measure.hxx"
#include "bench/support/native_server.hxx"

#include "core/cluster_credentials.hxx"
#include "core/cluster_options.hxx"
#include "core/io/mcbp_session.hxx"
#include "core/origin.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/cmd_noop.hxx"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {
using namespace tarnwick::core;
using tarnwick::bench::native_server;

constexpr std::int64_t round_trips_per_iteration = 2048;

// Round trips in one stretch at `in_flight`: a stretch fills the pipeline at its start and drains
// it at its end, so deep pipelines get longer stretches, which keeps those ends a small share and
// a few milliseconds of preemption from deciding a stretch.
std::int64_t
round_trips_per_stretch(std::size_t in_flight)
{
  return round_trips_per_iteration * std::max<std::int64_t>(1, static_cast<std::int64_t>(in_flight) / 16);
}

// The server, an I/O thread and one bootstrapped session, shared by all runs.
struct fixture
{
  native_server server{ tarnwick::bench::server_protocol::key_value };
  asio::io_context ctx{};
  asio::executor_work_guard<asio::io_context::executor_type> guard{ asio::make_work_guard(ctx) };
  std::thread io{ [this]() { ctx.run(); } };
  io::mcbp_session session{};

  fixture()
  {
    cluster_credentials credentials{};
    credentials.username = "bench";
    credentials.password = "bench";
    credentials.allowed_sasl_mechanisms = std::vector<std::string>{ "PLAIN" };
    session = io::mcbp_session("bench",
                               "",
                               ctx,
                               origin{ credentials, "127.0.0.1", server.port(), cluster_options{} },
                               nullptr,
                               std::string{ "default" });
    std::promise<std::error_code> done;
    session.bootstrap([&done](std::error_code ec, const topology::configuration&) { done.set_value(ec); });
    if (const auto ec = done.get_future().get(); ec) {
      throw std::runtime_error("bootstrap failed: " + ec.message());
    }
  }
  ~fixture()
  {
    session.stop(tarnwick::retry_reason::do_not_retry);
    guard.reset();
    io.join();
  }
  fixture(const fixture&) = delete;
  fixture& operator=(const fixture&) = delete;
};

fixture&
shared_fixture()
{
  static fixture f{};
  return f;
}

// Sends NOOPs until `total` have been sent, keeping the chain going from each completion.
struct noop_chain : std::enable_shared_from_this<noop_chain>
{
  io::mcbp_session session;
  std::int64_t total;
  std::atomic<std::int64_t> sent{ 0 };
  std::atomic<std::int64_t> completed{ 0 };
  std::atomic<std::int64_t> failed{ 0 };
  std::promise<void> finished{};

  noop_chain(io::mcbp_session s, std::int64_t n)
    : session{ std::move(s) }
    , total{ n }
  {
  }

  void send_next()
  {
    if (sent.fetch_add(1) >= total) {
      return;
    }
    protocol::client_request<protocol::mcbp_noop_request_body> request{};
    const auto opaque = session.next_opaque();
    request.opaque(opaque);
    session.write_and_subscribe(opaque,
                                request.encode_request_packet(),
                                [self = shared_from_this()](std::error_code ec, auto, io::mcbp_message&&, auto) {
                                  if (ec) {
                                    self->failed.fetch_add(1);
                                  }
                                  if (self->completed.fetch_add(1) + 1 == self->total) {
                                    self->finished.set_value();
                                    return;
                                  }
                                  self->send_next();
                                });
  }
};

void
noop_round_trips(benchmark::State& state)
{
  auto& f = shared_fixture();
  const auto in_flight = static_cast<std::size_t>(state.range(0));
  tarnwick::bench::run_beside_bare_noops(
    state, f.server, in_flight, round_trips_per_stretch(in_flight), [&f, in_flight](std::int64_t round_trips) {
      auto chain = std::make_shared<noop_chain>(f.session, round_trips);
      auto finished = chain->finished.get_future();
      for (std::size_t i = 0; i < in_flight; ++i) {
        chain->send_next();
      }
      finished.wait();
      return chain->failed.load() == 0;
    });
}

BENCHMARK(noop_round_trips)
  ->ArgName("in_flight")
  ->Arg(1)
  ->Arg(16)
  ->Arg(64)
  ->Arg(256)
  ->UseManualTime()
  ->Unit(benchmark::kMillisecond);

// The server's headroom: bare loops alone, one per thread, 256 in flight each. When the total
// rate grows with the threads, one bare loop (the reference above) is not limited by the server.
void
bare_headroom(benchmark::State& state)
{
  auto& f = shared_fixture();
  tarnwick::bench::bare_noop_loop bare_loop(f.server.port(), 256);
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
