// The I/O thread of a connection and the teardown that never blocks the JavaScript thread.
#include "src/instance.hxx"

#include "src/environment_state.hxx"

#include "core/logger/logger.hxx"

#include <chrono>
#include <exception>
#include <future>
#include <utility>

namespace norvik {
namespace {
// How long the environment's teardown waits for a cluster to close and for the work that the close
// leaves behind to run through, before it stops the context.
constexpr std::chrono::seconds kTeardownWait{ 10 };
} // namespace

std::shared_ptr<Instance>
Instance::create(const std::shared_ptr<EnvironmentState>& environment,
                 const tarnwick::core::quellar::timeout_config& timeouts)
{
  std::unique_ptr<Instance> instance{ new Instance(timeouts) };
  environment->instances.insert(instance.get());
  // Runs on the JavaScript thread: the last holder is a Connection or a QueryResult.
  return { instance.release(), [environment](Instance* released) {
            environment->instances.erase(released);
            std::unique_ptr<Instance> owned{ released };
            if (!owned->ioThread_.joinable()) {
              return;
            }
            asyncDestroy(std::move(owned));
          } };
}

Instance::Instance(const tarnwick::core::quellar::timeout_config& timeouts)
  : cluster_{ ioContext_ }
  , agent_{ ioContext_, tarnwick::core::quellar::quellar_agent_config{ { cluster_ }, timeouts, {} } }
  , ioFinished_{ ioFinishedSignal_.get_future() }
  , ioThread_{ [this] { runIoContext(); } }
{
}

Instance::~Instance()
{
  if (ioThread_.joinable()) {
    // Only reached when the instance was never handed out; the cluster keeps the context busy.
    ioContext_.stop();
    ioThread_.join();
  }
}

void
Instance::runIoContext()
{
  // A handler that throws must not end the process nor strand the rest of the connection's work.
  for (;;) {
    try {
      ioContext_.run();
      break;
    } catch (const std::exception& e) {
      TW_LOG_ERROR("{}", e.what());
    } catch (...) {
      TW_LOG_ERROR("Unknown exception");
    }
  }
  // Nothing runs on the context any more. asio's resolver keeps a thread of its own for a context
  // that has resolved a name, and ends it only when the context is destroyed or told of a fork;
  // the context stays with the instance, which a shut-down Connection keeps until JavaScript lets
  // it go. So the thread is ended here, as before a fork: that step stops and joins the resolver's
  // thread and touches nothing else the core uses (it has no signal sets), and a closed cluster
  // resolves no name again, so nothing on another thread meets it. The context's own descriptors
  // stay with it.
  ioContext_.notify_fork(asio::execution_context::fork_prepare);
  ioFinishedSignal_.set_value();
}

void
Instance::asyncDestroy(std::unique_ptr<Instance> instance)
{
  // The teardown thread frees the instance only once the close has finished and the close call
  // has returned here, since a closed cluster answers at once, inside the call.
  auto closed = std::make_shared<std::promise<void>>();
  std::promise<void> returned;
  try {
    std::thread{
      [instance = instance.get(), closed = closed->get_future(), returned = returned.get_future()]() mutable {
        closed.wait();
        returned.wait();
        instance->ioThread_.join();
        delete instance;
      }
    }.detach();
  } catch (const std::exception& e) {
    // Without a thread to join it the instance is left running rather than joined here.
    TW_LOG_ERROR("unable to start the teardown thread of a connection: {}", e.what());
    instance->cluster_.close([] {});
    (void)instance.release();
    return;
  }
  auto* owned = instance.release();
  owned->cluster_.close([closed] { closed->set_value(); });
  returned.set_value();
}

void
Instance::stopAndJoin()
{
  if (!ioThread_.joinable()) {
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + kTeardownWait;
  auto closed = std::make_shared<std::promise<void>>();
  auto done = closed->get_future();
  cluster_.close([closed] { closed->set_value(); });
  // The close only posts the stops of its sessions; they break the sessions' references to their
  // handlers, so the context must run out of work by itself. Stopping it earlier drops those steps
  // and leaves every session, with its socket, alive for good.
  if (done.wait_until(deadline) != std::future_status::ready ||
      ioFinished_.wait_until(deadline) != std::future_status::ready) {
    TW_LOG_WARNING("a connection's I/O did not end in time after its cluster was closed; stopping it");
    ioContext_.stop();
  }
  ioThread_.join();
}
} // namespace norvik
