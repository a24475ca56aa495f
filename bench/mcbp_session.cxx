// NOOP round trips per second on one bootstrapped key-value session against the simulated test
// cluster (tests/cluster/main.mjs, started as a child process with `node`), with 1, 16, 64 and
// 256 requests in flight. Each iteration completes 1024 round trips; every completion sends the
// next request until they are all out. Compare the round_trips/s counter between runs.

#include "core/io/mcbp_session.hxx"
#include "core/cluster_credentials.hxx"
#include "core/cluster_options.hxx"
#include "core/origin.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/cmd_noop.hxx"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <csignal>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
using namespace tarnwick::core;

constexpr int round_trips_per_iteration = 1024;

std::string
repository_root()
{
  std::string file{ __FILE__ };
  // .../bench/mcbp_session.cxx
  for (int i = 0; i < 2; ++i) {
    file = file.substr(0, file.rfind('/'));
  }
  return file;
}

// The test cluster with one node; its stdin is a pipe held open, so it also ends with this process.
class cluster_process
{
public:
  cluster_process()
  {
    std::vector<std::string> args{
      "node", repository_root() + "/tests/cluster/main.mjs", "--nodes", "1", "--no-fixtures"
    };
    std::vector<char*> argv;
    for (auto& a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int rc = ::posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_fd_ = in[1];
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start node");
    }
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
      line.push_back(c);
    }
    ::close(out[0]);
    description_ = nlohmann::json::parse(line);
  }
  ~cluster_process()
  {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(stdin_fd_);
  }
  cluster_process(const cluster_process&) = delete;
  cluster_process& operator=(const cluster_process&) = delete;

  [[nodiscard]] const nlohmann::json& description() const { return description_; }

private:
  pid_t pid_{ -1 };
  int stdin_fd_{ -1 };
  nlohmann::json description_{};
};

// The cluster, an I/O thread and one bootstrapped session, shared by all runs.
struct fixture
{
  cluster_process cluster{};
  asio::io_context ctx{};
  asio::executor_work_guard<asio::io_context::executor_type> guard{ asio::make_work_guard(ctx) };
  std::thread io{ [this]() { ctx.run(); } };
  io::mcbp_session session{};

  fixture()
  {
    cluster_credentials credentials{};
    credentials.username = cluster.description().at("username").get<std::string>();
    credentials.password = cluster.description().at("password").get<std::string>();
    const auto port = cluster.description().at("nodes").at(0).at("ports").at("kv").get<std::uint16_t>();
    session = io::mcbp_session(
      "bench", "", ctx, origin{ credentials, "127.0.0.1", port, cluster_options{} }, nullptr, std::string{ "default" });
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
  int total;
  std::atomic<int> sent{ 0 };
  std::atomic<int> completed{ 0 };
  std::atomic<int> failed{ 0 };
  std::promise<void> finished{};

  noop_chain(io::mcbp_session s, int n)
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
  const auto in_flight = static_cast<int>(state.range(0));
  std::int64_t failures = 0;
  for (auto _ : state) {
    auto chain = std::make_shared<noop_chain>(f.session, round_trips_per_iteration);
    auto finished = chain->finished.get_future();
    for (int i = 0; i < in_flight; ++i) {
      chain->send_next();
    }
    finished.wait();
    failures += chain->failed.load();
  }
  if (failures > 0) {
    state.SkipWithError("some round trips failed");
  }
  state.counters["round_trips/s"] = benchmark::Counter(
    static_cast<double>(state.iterations() * round_trips_per_iteration), benchmark::Counter::kIsRate);
}

BENCHMARK(noop_round_trips)
  ->ArgName("in_flight")
  ->Arg(1)
  ->Arg(16)
  ->Arg(64)
  ->Arg(256)
  ->UseRealTime()
  ->Unit(benchmark::kMillisecond);
} // namespace
