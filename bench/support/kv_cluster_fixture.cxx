#include "bench/support/kv_cluster_fixture.hxx"

#include "core/cluster_credentials.hxx"
#include "core/origin.hxx"

#include <future>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace tarnwick::bench {
namespace {
// Waits for a handler that takes an error code; the step's name goes into the exception.
template<typename Start>
void
await_step(const char* step, Start&& start)
{
  std::promise<std::error_code> done;
  start([&done](std::error_code ec) { done.set_value(ec); });
  if (const auto ec = done.get_future().get(); ec) {
    throw std::runtime_error(std::string{ step } + " failed: " + ec.message());
  }
}
} // namespace

kv_cluster_fixture::kv_cluster_fixture(core::cluster_options options)
{
  core::cluster_credentials credentials{};
  credentials.username = "bench";
  credentials.password = "bench";
  credentials.allowed_sasl_mechanisms = std::vector<std::string>{ "PLAIN" };
  try {
    await_step("cluster open", [&](auto&& handler) {
      cluster.open(core::origin{ credentials, "127.0.0.1", server.port(), std::move(options) }, handler);
    });
    await_step("bucket open", [&](auto&& handler) { cluster.open_bucket("default", handler); });
  } catch (...) {
    shut_down();
    throw;
  }
}

kv_cluster_fixture::~kv_cluster_fixture()
{
  shut_down();
}

void
kv_cluster_fixture::shut_down()
{
  if (!io.thread.joinable()) {
    return;
  }
  std::promise<void> closed;
  cluster.close([&closed]() { closed.set_value(); });
  closed.get_future().wait();
  io.stop();
}
} // namespace tarnwick::bench
