#pragma once

#include "core/cluster.hxx"
#include "core/quellar/agent.hxx"
#include "core/quellar/agent_config.hxx"

#include <asio/io_context.hpp>

#include <future>
#include <memory>
#include <thread>

namespace norvik {
struct EnvironmentState;

// What stands behind one connected Connection: an I/O context, the one thread that runs it, the
// cluster and the Quellar agent. Shared by the Connection and by the QueryResults of its queries,
// whose core objects live on its I/O context; the last of them to go ends it without blocking.
//
// Threads: the I/O thread runs the context until it has run out of work (the closed cluster has
// let go of it) and then ends the context's resolver thread, so that no thread of the connection
// outlives the close while JavaScript still holds the Connection. The JavaScript thread creates
// the instance, calls into the cluster and the agent, and drops it; the environment's teardown
// joins the I/O thread on the JavaScript thread, a dropped instance is joined on a detached thread.
class Instance
{
public:
  // Registers the instance with the environment, which stops it when it is torn down first.
  static std::shared_ptr<Instance> create(const std::shared_ptr<EnvironmentState>& environment,
                                          const tarnwick::core::quellar::timeout_config& timeouts);

  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  ~Instance();

  [[nodiscard]] tarnwick::core::cluster& cluster() noexcept { return cluster_; }
  [[nodiscard]] tarnwick::core::quellar::agent& agent() noexcept { return agent_; }

  // For the environment's teardown: closes the cluster and joins the thread once the context has
  // run out of work, stopping the context only when that takes too long.
  void stopAndJoin();

private:
  explicit Instance(const tarnwick::core::quellar::timeout_config& timeouts);
  void runIoContext();
  // Closes the cluster, then joins the thread and frees the instance on a detached thread.
  static void asyncDestroy(std::unique_ptr<Instance> instance);

  // run by the one I/O thread only (others just post to it), which lets asio skip locking for
  // work that thread posts to itself
  asio::io_context ioContext_{ 1 };
  tarnwick::core::cluster cluster_;
  tarnwick::core::quellar::agent agent_;
  // Set once run() has returned (the context has run out of work or was stopped) and the
  // resolver's thread has ended.
  std::promise<void> ioFinishedSignal_{};
  std::future<void> ioFinished_;
  // Last, so that it starts once there is work to run and is joined before the rest goes.
  std::thread ioThread_{};
};
} // namespace norvik
