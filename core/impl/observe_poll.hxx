#pragma once

// The client-side durability poll: after a mutation, the copies of its partition are asked with
// observe_seqno, in cycles 500 ms apart, whether they hold and have persisted the mutation, until
// the requirements are met or 5000 ms have passed. `Cluster` offers io_context(),
// with_bucket_configuration(name, handler) and execute(observe_seqno_request, handler).

#include "core/document_id.hxx"
#include "core/error_codes.hxx"
#include "core/impl/observe_seqno.hxx"
#include "core/io/kv_command_retry.hxx"
#include "core/legacy_durability.hxx"
#include "core/mutation_token.hxx"
#include "core/topology/configuration.hxx"
#include "core/utils/movable_function.hxx"

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace tarnwick::core::impl {
// The poll gives up after this, whatever the mutation's own timeout (which bounds each request).
inline constexpr std::chrono::milliseconds observe_poll_deadline{ 5000 };
// Pause between the last reply of a cycle and the next cycle.
inline constexpr std::chrono::milliseconds observe_poll_interval{ 500 };

namespace detail {
template<typename Cluster>
class observe_context : public std::enable_shared_from_this<observe_context<Cluster>>
{
public:
  using handler_type = utils::movable_function<void(std::error_code)>;

  observe_context(asio::io_context& ctx,
                  document_id id,
                  mutation_token token,
                  std::optional<std::chrono::milliseconds> timeout,
                  persist_to persistence,
                  replicate_to replication,
                  handler_type&& handler)
    : deadline_{ ctx }
    , poll_backoff_{ ctx }
    , id_{ std::move(id) }
    , token_{ std::move(token) }
    , timeout_{ timeout }
    , persist_to_{ persistence }
    , replicate_to_{ replication }
    , handler_{ std::move(handler) }
  {
  }

  observe_context(const observe_context&) = delete;
  observe_context& operator=(const observe_context&) = delete;
  observe_context(observe_context&&) = delete;
  observe_context& operator=(observe_context&&) = delete;

  ~observe_context()
  {
    deadline_.cancel();
    poll_backoff_.cancel();
  }

  void start()
  {
    deadline_.expires_at(
      io::kv_command_retry::saturating_expiry(std::chrono::steady_clock::now(), observe_poll_deadline));
    deadline_.async_wait([self = this->shared_from_this()](std::error_code ec) {
      if (ec == asio::error::operation_aborted) {
        return;
      }
      self->finish(errc::common::ambiguous_timeout);
    });
  }

  void fetch_configuration(Cluster cluster)
  {
    const std::string bucket = id_.bucket();
    cluster.with_bucket_configuration(
      bucket,
      [cluster, self = this->shared_from_this()](std::error_code ec,
                                                 std::shared_ptr<const topology::configuration> config) mutable {
        self->on_configuration(std::move(cluster), ec, std::move(config));
      });
  }

  // Builds the requests of one cycle from the bucket's current configuration.
  void on_configuration(Cluster cluster, std::error_code ec, std::shared_ptr<const topology::configuration> config)
  {
    if (completed()) {
      return;
    }
    if (ec) {
      return finish(ec);
    }
    if (!config || config->node_locator != topology::configuration::node_locator_type::vbucket) {
      return finish(errc::common::feature_not_available);
    }
    const std::size_t needed = bucket_replicas_required(persist_to_, replicate_to_);
    std::size_t replicas = 0;
    if (needed > 0) {
      if (!config->num_replicas || *config->num_replicas < needed) {
        return finish(errc::key_value::durability_impossible);
      }
      replicas = *config->num_replicas;
    }
    std::vector<observe_seqno_request> requests;
    if (persist_to_ != persist_to::none) {
      requests.push_back(make_request(id_, true));
    }
    // every replica is asked, not only as many as required: any of them may be first
    for (std::size_t i = 1; i <= replicas; ++i) {
      document_id replica = id_;
      replica.node_index(i);
      requests.push_back(make_request(std::move(replica), false));
    }
    execute(std::move(cluster), std::move(requests));
  }

private:
  [[nodiscard]] observe_seqno_request make_request(document_id id, bool active) const
  {
    observe_seqno_request request{};
    request.id = std::move(id);
    request.active = active;
    request.partition_uuid = token_.partition_uuid;
    request.timeout = timeout_;
    return request;
  }

  [[nodiscard]] bool completed()
  {
    const std::scoped_lock lock(handler_mutex_);
    return !handler_;
  }

  // One cycle: the counters start again, every copy is asked once.
  void execute(Cluster cluster, std::vector<observe_seqno_request> requests)
  {
    {
      const std::scoped_lock lock(counters_mutex_);
      replicated_ = 0;
      persisted_ = 0;
      persisted_on_active_ = false;
    }
    {
      const std::scoped_lock lock(handler_mutex_);
      if (!handler_) {
        return;
      }
      next_poll_ = [cluster, self = this->shared_from_this()](std::error_code ec) {
        if (ec == asio::error::operation_aborted) {
          return;
        }
        self->fetch_configuration(cluster);
      };
    }
    in_flight_ = requests.size();
    if (requests.empty()) {
      // nothing to wait for: the requirements are met as they stand
      return maybe_finish();
    }
    for (auto& request : requests) {
      cluster.execute(std::move(request), [self = this->shared_from_this()](observe_seqno_response&& response) {
        self->on_reply(response);
      });
    }
  }

  // A copy counts only for the partition history of the token: after a failover another history
  // can report a higher sequence number that does not contain this mutation.
  void on_reply(const observe_seqno_response& response)
  {
    --in_flight_;
    {
      const std::scoped_lock lock(counters_mutex_);
      const std::uint64_t seqno = token_.sequence_number;
      if (!response.ctx.ec() && response.partition_uuid == token_.partition_uuid) {
        if (!response.active && response.current_seqno >= seqno) {
          ++replicated_;
        }
        if (response.last_persisted_seqno >= seqno) {
          ++persisted_;
          if (response.active) {
            persisted_on_active_ = true;
          }
        }
      }
    }
    maybe_finish();
  }

  void maybe_finish()
  {
    std::unique_lock lock(handler_mutex_);
    if (!handler_) {
      return;
    }
    bool met = false;
    {
      const std::scoped_lock counters(counters_mutex_);
      const bool persistence_met =
        persist_to_ == persist_to::active ? persisted_on_active_ : persisted_ >= persisted_copies_required(persist_to_);
      met = persistence_met && replicated_ >= replicas_required(replicate_to_);
    }
    if (met) {
      poll_backoff_.cancel();
      deadline_.cancel();
      next_poll_ = [](std::error_code) {};
      in_flight_ = 0;
      handler_type handler = std::move(handler_);
      handler_ = nullptr;
      lock.unlock();
      return handler({});
    }
    if (in_flight_ > 0) {
      return;
    }
    // taken out, so that the cycle arms one pause however many replies see the count at 0
    handler_type next = std::move(next_poll_);
    next_poll_ = nullptr;
    if (!next) {
      return;
    }
    poll_backoff_.expires_after(observe_poll_interval);
    poll_backoff_.async_wait([next = std::move(next)](std::error_code ec) mutable { next(ec); });
  }

  void finish(std::error_code ec)
  {
    handler_type handler{};
    {
      const std::scoped_lock lock(handler_mutex_);
      poll_backoff_.cancel();
      deadline_.cancel();
      next_poll_ = [](std::error_code) {};
      in_flight_ = 0;
      handler = std::move(handler_);
      handler_ = nullptr;
    }
    if (handler) {
      handler(ec);
    }
  }

  asio::steady_timer deadline_;
  asio::steady_timer poll_backoff_;
  document_id id_;
  mutation_token token_;
  std::size_t replicated_{ 0 };
  std::size_t persisted_{ 0 };
  bool persisted_on_active_{ false };
  std::mutex counters_mutex_{};
  std::optional<std::chrono::milliseconds> timeout_;
  persist_to persist_to_;
  replicate_to replicate_to_;
  std::atomic_size_t in_flight_{ 0 };
  // guards the handler, the continuation and the decision to complete; taken before counters_mutex_
  std::mutex handler_mutex_{};
  handler_type handler_;
  handler_type next_poll_{};
};
} // namespace detail

// Polls the copies of the mutated document's partition until `persistence` and `replication` are
// met. `handler` is called once: with no error when they are, else with ambiguous_timeout (not met
// within the poll's deadline), the error of the bucket's configuration, feature_not_available (a
// bucket without partitions) or durability_impossible (fewer replicas than asked for).
template<typename Cluster>
void
initiate_observe_poll(Cluster cluster,
                      document_id id,
                      mutation_token token,
                      std::optional<std::chrono::milliseconds> timeout,
                      persist_to persistence,
                      replicate_to replication,
                      utils::movable_function<void(std::error_code)>&& handler)
{
  auto ctx = std::make_shared<detail::observe_context<Cluster>>(
    cluster.io_context(), std::move(id), std::move(token), timeout, persistence, replication, std::move(handler));
  ctx->start();
  ctx->fetch_configuration(std::move(cluster));
}
} // namespace tarnwick::core::impl
