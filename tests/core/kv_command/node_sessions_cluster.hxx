#pragma once

// Commands routed as a bucket routes them, over one bootstrapped session per node: the key and
// the copy (the id's node index) pick the node by the session's configuration. `handle` is what
// the observe poll and the durability wrapper need of a cluster.

#include "command_harness.hxx"

#include "core/io/mcbp_command.hxx"
#include "core/topology/configuration.hxx"
#include "core/utils/movable_function.hxx"

#include <asio/post.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tarnwick::test::kv_command {
class node_sessions_manager
{
public:
  node_sessions_manager(asio::io_context& ctx, const test_cluster& cluster)
  {
    for (std::size_t node = 0; node < cluster.node_count(); ++node) {
      // Position in the vector is the node's index, and map_and_send uses the server number from
      // the configuration as that index, so the order must be kept.
      sessions_.push_back(open_bucket_session(ctx, cluster, "default", node));
    }
  }

  // The destructor stops the sessions, so there must be one owner; handles share the manager by
  // pointer instead.
  node_sessions_manager(const node_sessions_manager&) = delete;
  node_sessions_manager& operator=(const node_sessions_manager&) = delete;
  node_sessions_manager(node_sessions_manager&&) = delete;
  node_sessions_manager& operator=(node_sessions_manager&&) = delete;

  ~node_sessions_manager()
  {
    for (auto& session : sessions_) {
      session.stop(retry_reason::do_not_retry);
    }
  }

  [[nodiscard]] const std::string& client_id() const { return client_id_; }
  [[nodiscard]] bool is_closed() const { return false; }
  [[nodiscard]] std::shared_ptr<retry_strategy> default_retry_strategy() const { return strategy_; }
  [[nodiscard]] std::shared_ptr<core::tracing::tracer_wrapper> tracer() const { return nullptr; }
  [[nodiscard]] std::shared_ptr<core::metrics::meter_wrapper> meter() const { return nullptr; }
  [[nodiscard]] std::shared_ptr<core::app_telemetry_meter> app_telemetry_meter() const { return nullptr; }
  // Nothing to fetch here: configuration() reads the session's current one at every call.
  void fetch_config() {}

  [[nodiscard]] std::shared_ptr<const core::topology::configuration> configuration() const
  {
    // The first node's session speaks for the cluster, so at least one node is needed. The caller
    // gets its own snapshot, or null while the session has no configuration yet.
    auto config = sessions_.front().config();
    return config ? std::make_shared<const core::topology::configuration>(std::move(*config)) : nullptr;
  }

  template<typename Command>
  void map_and_send(const std::shared_ptr<Command>& command)
  {
    // A configuration must be there by now, as it is used unchecked; the fixture asserts it in
    // SetUp.
    const auto config = configuration();
    const auto [partition, server] = config->map_key(command->request.id.key(), command->request.id.node_index());
    // No server holds that copy, or there is no session for it: the command is canceled, so its
    // caller still gets an answer.
    if (!server || *server >= sessions_.size()) {
      return command->cancel_with_reason(retry_reason::do_not_retry);
    }
    // The partition must be in the request before it is sent.
    command->request.partition = partition;
    command->send_to(sessions_[*server]);
  }

private:
  std::vector<core::io::mcbp_session> sessions_{};
  std::string client_id_{ "node-sessions-test" };
  std::shared_ptr<retry_strategy> strategy_{ make_best_effort_retry_strategy(controlled_backoff) };
};

struct node_sessions_cluster
{
  // Not owned: the context must outlive the handle and its copies.
  asio::io_context* ctx;
  std::shared_ptr<node_sessions_manager> manager;

  [[nodiscard]] asio::io_context& io_context() const { return *ctx; }

  void with_bucket_configuration(
    const std::string& /* bucket */,
    core::utils::movable_function<void(std::error_code, std::shared_ptr<const core::topology::configuration>)>&&
      handler) const
  {
    // The handler is posted and not called inline, so it runs on the io context. The configuration
    // is read now and not when the handler runs.
    asio::post(*ctx, [config = manager->configuration(), handler = std::move(handler)]() mutable {
      handler({}, std::move(config));
    });
  }

  template<typename Request, typename Handler>
  void execute(Request request, Handler&& handler) const
  {
    // Ten seconds is the default for requests without a timeout.
    core::operations::launch(
      *ctx, manager, std::move(request), std::chrono::seconds(10), std::forward<Handler>(handler));
  }
};
} // namespace tarnwick::test::kv_command
