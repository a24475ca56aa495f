// Buffered request/response exchanges on pooled HTTP sessions through the session manager, plain
// and TLS, with 1, 8 and 64 exchanges in flight (one per connection), against the bench's native
// epoll server, beside a bare epoll loop with as many keep-alive connections against the same
// server. Each client chain checks a session out of the manager, writes one request, reads the
// response and checks the session back in. Every iteration runs a stretch of each; the counters
// give both rates, their ratio (client / bare, the median over the iterations), and CPU time and
// allocations per exchange (the server's threads left out). A third stretch runs the same
// exchanges through asio as plainly as it goes (asio_ops_per_s, asio_cpu_ns_per_op, and
// ratio_asio: client / asio, the median over the iterations), which tells what of the distance to
// the bare loop is asio's own.

#include "bench/support/bare_asio_http_loop.hxx"
#include "bench/support/bare_http_loop.hxx"
#include "bench/support/measure.hxx"
#include "bench/support/native_server.hxx"

#include "core/cluster_credentials.hxx"
#include "core/cluster_options.hxx"
#include "core/io/http_message.hxx"
#include "core/io/http_session.hxx"
#include "core/io/http_session_manager.hxx"
#include "core/topology/configuration.hxx"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ssl.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {
using namespace tarnwick::core;
using tarnwick::bench::native_server;
using tarnwick::bench::server_protocol;

native_server&
server(bool tls)
{
  static native_server plain{ server_protocol::http };
  static native_server secure{ server_protocol::https };
  return tls ? secure : plain;
}

// Runs `total` exchanges with `concurrency` chains over one manager.
class exchange_driver
{
public:
  exchange_driver(bool tls, std::size_t concurrency)
    : guard_{ asio::make_work_guard(ctx_) }
    , concurrency_{ concurrency }
  {
    client_tls_.set_verify_mode(asio::ssl::verify_none);
    manager_ = std::make_shared<io::http_session_manager>("bench", ctx_, client_tls_);
    cluster_options options{};
    options.network = "default";
    options.enable_tls = tls;
    options.idle_http_connection_timeout = std::chrono::seconds(60);
    topology::configuration config{};
    topology::configuration::node node{};
    node.hostname = "127.0.0.1";
    node.node_uuid = "bench-node";
    node.services_plain.analytics = server(false).port();
    node.services_tls.analytics = server(true).port();
    config.nodes.push_back(node);
    manager_->apply_cluster_config(config, options);
    credentials_.username = "u";
    credentials_.password = "p";
    request_.type = service_type::analytics;
    request_.method = "GET";
    request_.path = "/admin/ping";
    request_.headers["connection"] = "keep-alive";
    thread_ = std::thread([this]() { ctx_.run(); });
  }

  ~exchange_driver()
  {
    manager_->close_all_sessions();
    guard_.reset();
    ctx_.stop();
    thread_.join();
  }

  exchange_driver(const exchange_driver&) = delete;
  exchange_driver& operator=(const exchange_driver&) = delete;

  // false when an exchange failed
  bool run(std::size_t total)
  {
    remaining_ = total;
    failed_ = false;
    running_ = concurrency_;
    for (std::size_t i = 0; i < concurrency_; ++i) {
      asio::post(ctx_, [this]() { step(); });
    }
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this]() { return running_ == 0; });
    return !failed_;
  }

private:
  void step()
  {
    if (remaining_.fetch_sub(1) <= 0 || failed_) {
      chain_ended();
      return;
    }
    auto [ec, session] = manager_->check_out(service_type::analytics, credentials_, {});
    if (ec) {
      fail();
      return;
    }
    if (session->is_connected()) {
      send(session);
      return;
    }
    const auto far = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    manager_->connect_then_callback(
      session, {}, far, far, [this](std::error_code cec, std::shared_ptr<io::http_session> s) {
        if (cec) {
          fail();
          return;
        }
        send(s);
      });
  }

  void send(const std::shared_ptr<io::http_session>& session)
  {
    auto request = request_;
    session->write_and_subscribe(request, [this, session](std::error_code ec, io::http_response&& response) {
      if (ec || response.status_code != 200) {
        fail();
        return;
      }
      manager_->check_in(service_type::analytics, session);
      step();
    });
  }

  void fail()
  {
    failed_ = true;
    chain_ended();
  }

  void chain_ended()
  {
    std::scoped_lock lock(mutex_);
    if (--running_ == 0) {
      done_.notify_all();
    }
  }

  asio::io_context ctx_{};
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::ssl::context client_tls_{ asio::ssl::context::tls_client };
  std::shared_ptr<io::http_session_manager> manager_{};
  cluster_credentials credentials_{};
  io::http_request request_{};
  const std::size_t concurrency_;
  std::atomic<std::int64_t> remaining_{ 0 };
  std::atomic_bool failed_{ false };
  std::mutex mutex_{};
  std::condition_variable done_{};
  std::size_t running_{ 0 };
  std::thread thread_{};
};

// What the session writes for `request_`, near enough: same request line and header set.
std::string
bare_request(std::uint16_t port)
{
  return "GET /admin/ping HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port) +
         "\r\nauthorization: Basic dTpw\r\nconnection: keep-alive\r\nuser-agent: bench\r\n\r\n";
}

void
bm_pooled_exchanges(benchmark::State& state)
{
  const bool tls = state.range(0) != 0;
  const auto concurrency = static_cast<std::size_t>(state.range(1));
  const auto& peer = server(tls);
  exchange_driver driver(tls, concurrency);
  // warm the pool: every chain gets its connection before timing starts
  if (!driver.run(concurrency * 4)) {
    state.SkipWithError("warm-up exchange failed");
    return;
  }
  tarnwick::bench::bare_http_loop bare_loop(
    peer.port(), tls, concurrency, bare_request(peer.port()), tarnwick::bench::http_canned_reply_size);
  tarnwick::bench::bare_asio_http_loop asio_loop(
    peer.port(), tls, concurrency, bare_request(peer.port()), tarnwick::bench::http_canned_reply_size);
  constexpr std::int64_t batch = 2000;
  tarnwick::bench::tally client{};
  tarnwick::bench::tally bare{};
  tarnwick::bench::tally asio{};
  // one stretch of a reference loop; false when it failed
  const auto reference_stretch = [&](auto& loop, tarnwick::bench::tally& into) {
    const tarnwick::bench::stretch measured(&peer);
    const auto done = loop.run(batch);
    measured.finish(into, done);
    return done != 0;
  };
  for (auto _ : state) {
    const tarnwick::bench::stretch client_stretch(&peer);
    if (!driver.run(batch)) {
      state.SkipWithError("exchange failed");
      return;
    }
    state.SetIterationTime(client_stretch.finish(client, batch));
    if (!reference_stretch(bare_loop, bare)) {
      state.SkipWithError("the bare loop failed");
      return;
    }
    if (!reference_stretch(asio_loop, asio)) {
      state.SkipWithError("the asio loop failed");
      return;
    }
  }
  tarnwick::bench::report(state, client, bare);
  tarnwick::bench::report_beside(state, client, asio, "asio");
}

BENCHMARK(bm_pooled_exchanges)
  ->ArgNames({ "tls", "concurrency" })
  ->ArgsProduct({ { 0, 1 }, { 1, 8, 64 } })
  ->UseManualTime()
  ->Unit(benchmark::kMillisecond);

// The server's headroom: bare loops alone, one per thread, 64 connections each. When the total
// rate grows with the threads, one bare loop (the reference above) is not limited by the server.
void
bm_bare_headroom(benchmark::State& state)
{
  const bool tls = state.range(0) != 0;
  const auto& peer = server(tls);
  tarnwick::bench::bare_http_loop bare_loop(
    peer.port(), tls, 64, bare_request(peer.port()), tarnwick::bench::http_canned_reply_size);
  constexpr std::int64_t batch = 2000;
  std::int64_t exchanges = 0;
  for (auto _ : state) {
    const auto done = bare_loop.run(batch);
    if (done == 0) {
      state.SkipWithError("the bare loop failed");
      return;
    }
    exchanges += done;
  }
  state.counters["bare_ops_per_s"] = benchmark::Counter(static_cast<double>(exchanges), benchmark::Counter::kIsRate);
}

BENCHMARK(bm_bare_headroom)
  ->ArgName("tls")
  ->Arg(0)
  ->Arg(1)
  ->ThreadRange(1, 4)
  ->UseRealTime()
  ->Unit(benchmark::kMillisecond);
} // namespace
