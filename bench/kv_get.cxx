// Gets through the key-value command template (`operations::launch` of a get over a manager that
// holds one bootstrapped session) with 1, 64 and 1024 in flight, against the bench's native epoll
// server, beside a bare socket loop sending the same GET frames at the same depth to the same
// server. Every iteration runs a stretch of each; the counters give both rates, their ratio
// (client / bare, the median over the iterations), p50 and p99 latency of both, and CPU time and
// allocations per get (the server's threads left out).

#include "bench/support/bare_kv_loop.hxx"
#include "bench/support/beside_bare.hxx"
#include "bench/support/kv_frames.hxx"
#include "bench/support/kv_session_fixture.hxx"
#include "bench/support/op_pipeline.hxx"

#include "core/best_effort_retry_strategy.hxx"
#include "core/document_id.hxx"
#include "core/error_context/key_value_error_context.hxx"
#include "core/io/mcbp_session.hxx"
#include "core/io/retry_context.hxx"
#include "core/operations/mcbp_command.hxx"
#include "core/operations/mcbp_request_contract.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_get.hxx"
#include "core/tracing/tracer_wrapper.hxx"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {
using namespace tarnwick::core;
using tarnwick::bench::kv_session_fixture;

constexpr std::int64_t gets_per_iteration = 2048;
constexpr std::chrono::milliseconds get_timeout{ 10'000 };

// Gets in one stretch at `in_flight`: deep pipelines get longer stretches, so that filling and
// draining the pipeline stay a small share of it.
std::int64_t
gets_per_stretch(std::size_t in_flight)
{
  return gets_per_iteration * std::clamp<std::int64_t>(static_cast<std::int64_t>(in_flight) / 16, 1, 16);
}

// The document every get reads: "_default._default" has collection uid 0 in every session's cache,
// so no lookup is measured.
document_id
bench_document()
{
  return { "default", "_default", "_default", "bench-key" };
}

// The reply of a get as a caller sees it.
struct get_response
{
  key_value_error_context ctx{};
  std::uint64_t cas{ 0 };
  std::uint32_t flags{ 0 };
  std::vector<std::byte> value{};
};

// A get as a key-value command: the record, body and traits row a read brings to the template.
struct get_request
{
  static constexpr operations::kv_request_traits traits{
    protocol::client_opcode::get, true, "get", operations::kv_latency_kind::retrieval, false, false, true
  };
  using encoded_request_type = protocol::client_request<protocol::get_request_body>;
  using encoded_response_type = protocol::client_response<protocol::get_response_body>;
  using response_type = get_response;

  document_id id{};
  std::uint16_t partition{ 0 };
  std::uint32_t opaque{ 0 };
  std::optional<std::chrono::milliseconds> timeout{};
  io::retry_context<true> retries{ "get", {} };

  std::error_code encode_to(encoded_request_type& encoded, mcbp_context&& /* context */)
  {
    encoded.body().id(id);
    return {};
  }

  [[nodiscard]] response_type make_response(key_value_error_context&& ctx, const encoded_response_type& encoded) const
  {
    return { std::move(ctx), encoded.cas(), encoded.body().flags(), encoded.body().value() };
  }
};

// Hands every command to its one session, as a bucket with a one-node map does once open.
class one_session_manager
{
public:
  explicit one_session_manager(io::mcbp_session session)
    : session_{ std::move(session) }
  {
  }

  [[nodiscard]] const std::string& client_id() const { return client_id_; }
  [[nodiscard]] bool is_closed() const { return false; }
  [[nodiscard]] std::shared_ptr<tarnwick::retry_strategy> default_retry_strategy() const { return strategy_; }
  [[nodiscard]] std::shared_ptr<tracing::tracer_wrapper> tracer() const { return nullptr; }
  void fetch_config() {}

  template<typename Command>
  void map_and_send(const std::shared_ptr<Command>& command)
  {
    command->last_dispatched_to = session_.bootstrap_address();
    command->last_dispatched_from = session_.local_address();
    command->send_to(session_);
  }

private:
  std::string client_id_{ "bench" };
  std::shared_ptr<tarnwick::retry_strategy> strategy_{ tarnwick::make_best_effort_retry_strategy(
    tarnwick::exponential_backoff_calculator(std::chrono::milliseconds(1), std::chrono::milliseconds(500), 2.0)) };
  io::mcbp_session session_;
};

struct fixture
{
  kv_session_fixture kv{};
  std::shared_ptr<one_session_manager> manager{ std::make_shared<one_session_manager>(kv.session) };
};

fixture&
shared_fixture()
{
  static fixture f{};
  return f;
}

// Launches gets until the pipeline's total have been started, each from an earlier one's handler.
struct get_chain : std::enable_shared_from_this<get_chain>
{
  fixture& f;
  tarnwick::bench::op_pipeline pipeline;
  document_id id{ bench_document() };

  get_chain(fixture& fx, std::int64_t n)
    : f{ fx }
    , pipeline{ n }
  {
  }

  void send_next()
  {
    const auto index = pipeline.start();
    if (index < 0) {
      return;
    }
    get_request request{};
    request.id = id;
    operations::launch(
      f.kv.ctx, f.manager, std::move(request), get_timeout, [self = shared_from_this(), index](get_response&& r) {
        if (!self->pipeline.complete(index, !r.ctx.ec() && r.value.size() == 100)) {
          self->send_next();
        }
      });
  }
};

void
gets(benchmark::State& state)
{
  auto& f = shared_fixture();
  const auto in_flight = static_cast<std::size_t>(state.range(0));
  auto frame_id = bench_document();
  frame_id.collection_uid(0);
  tarnwick::bench::bare_kv_loop bare_loop(f.kv.server.port(), in_flight, tarnwick::bench::get_frame(frame_id));
  tarnwick::bench::run_beside_bare(
    state, f.kv.server, bare_loop, in_flight, gets_per_stretch(in_flight), [&f](std::int64_t n) {
      return std::make_shared<get_chain>(f, n);
    });
}

BENCHMARK(gets)->ArgName("in_flight")->Arg(1)->Arg(64)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace
