// Upserts per second through cluster::execute with 64 in flight, against the bench's native epoll
// server, beside the bare socket loop of NOOPs at the same depth against the same server: the cost
// of the whole request path of a mutation (command, mapping, encoding, reply, response record)
// over the bare exchange of frames. Every iteration runs a stretch of each.

#include "bench/support/beside_bare_noops.hxx"
#include "bench/support/native_server.hxx"

#include "core/cluster.hxx"
#include "core/cluster_credentials.hxx"
#include "core/cluster_execute.hxx"
#include "core/cluster_options.hxx"
#include "core/operations/document_upsert.hxx"
#include "core/origin.hxx"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace tarnwick::core;
using namespace std::chrono_literals;
using tarnwick::bench::native_server;

constexpr std::int64_t upserts_per_stretch = 8192;

// The server, an I/O thread and a cluster whose bucket is open, shared by all runs.
struct fixture
{
  native_server server{ tarnwick::bench::server_protocol::key_value };
  asio::io_context ctx{};
  asio::executor_work_guard<asio::io_context::executor_type> guard{ asio::make_work_guard(ctx) };
  std::thread io{ [this]() { ctx.run(); } };
  tarnwick::core::cluster cluster{ ctx };
  bool open{ false };

  fixture()
  {
    cluster_credentials credentials{};
    credentials.username = "bench";
    credentials.password = "bench";
    credentials.allowed_sasl_mechanisms = std::vector<std::string>{ "PLAIN" };
    cluster_options options{};
    options.network = "default";
    options.enable_dns_srv = false;
    std::promise<std::error_code> opened;
    cluster.open_in_background(origin(credentials, "127.0.0.1", server.port(), options),
                               [&opened](std::error_code ec) { opened.set_value(ec); });
    if (opened.get_future().get()) {
      return;
    }
    std::promise<std::error_code> bucket;
    cluster.open_bucket("default", [&bucket](std::error_code ec) { bucket.set_value(ec); });
    auto bucket_opened = bucket.get_future();
    open = bucket_opened.wait_for(30s) == std::future_status::ready && !bucket_opened.get();
  }

  ~fixture()
  {
    std::promise<void> closed;
    cluster.close([&closed]() { closed.set_value(); });
    closed.get_future().wait_for(30s);
    guard.reset();
    // nothing is left to run once the cluster has closed; a timer still armed must not hold the exit
    ctx.stop();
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

// Upserts until `total` have been sent, each completion sending the next.
struct upsert_chain : std::enable_shared_from_this<upsert_chain>
{
  tarnwick::core::cluster cluster;
  std::int64_t total;
  std::vector<std::byte> value = std::vector<std::byte>(256, std::byte{ 'x' });
  std::atomic<std::int64_t> sent{ 0 };
  std::atomic<std::int64_t> completed{ 0 };
  std::atomic<std::int64_t> failed{ 0 };
  std::promise<void> finished{};

  upsert_chain(tarnwick::core::cluster c, std::int64_t n)
    : cluster{ std::move(c) }
    , total{ n }
  {
  }

  void send_next()
  {
    const auto n = sent.fetch_add(1);
    if (n >= total) {
      return;
    }
    operations::upsert_request request{};
    request.id = document_id{ "default", "key-" + std::to_string(n % 1024) };
    request.value = value;
    cluster.execute(std::move(request), [self = shared_from_this()](operations::upsert_response&& response) {
      if (response.ctx.ec()) {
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
upserts(benchmark::State& state)
{
  auto& f = shared_fixture();
  if (!f.open) {
    state.SkipWithError("the cluster did not open its bucket");
    return;
  }
  const auto in_flight = static_cast<std::size_t>(state.range(0));
  tarnwick::bench::run_beside_bare_noops(
    state, f.server, in_flight, upserts_per_stretch, [&f, in_flight](std::int64_t n) {
      auto chain = std::make_shared<upsert_chain>(f.cluster, n);
      auto finished = chain->finished.get_future();
      for (std::size_t i = 0; i < in_flight; ++i) {
        chain->send_next();
      }
      finished.wait();
      return chain->failed.load() == 0;
    });
}

BENCHMARK(upserts)->ArgName("in_flight")->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace
