#pragma once

#include "core/mcbp/packet.hxx"
#include "core/pending_operation.hxx"
#include "core/retry_reason.hxx"
#include "core/retry_request.hxx"
#include "core/utils/movable_function.hxx"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include <asio/steady_timer.hpp>

namespace tarnwick {
class retry_strategy;
} // namespace tarnwick

namespace tarnwick::core {
class operation_map;
} // namespace tarnwick::core

namespace tarnwick::core::mcbp {
class operation_queue;
struct queue_response;
class queue_request;

using queue_callback = utils::movable_function<
  void(std::shared_ptr<queue_response> response, std::shared_ptr<queue_request> request, std::error_code ec)>;

// A ready-made packet on the direct-dispatch path with its completion callback and retry state.
// Always owned through a shared pointer. Unless it is a multi-response request, its callback runs
// at most once: for the first of reply, cancellation or error.
class queue_request
  : public retry_request
  , public pending_operation
  , public std::enable_shared_from_this<queue_request>
{
public:
  // Where the request was last sent, read and written as one record.
  struct connection_info
  {
    std::string dispatched_to{};
    std::string dispatched_to_host{};
    std::string dispatched_from{};
  };

  queue_request(protocol::magic magic, protocol::client_opcode opcode, queue_callback callback);

  mcbp::packet packet{};
  std::string scope_name{};
  std::string collection_name{};
  std::chrono::steady_clock::time_point deadline{};
  std::uint32_t replica_index{ 0 };
  // set by the dispatcher each time it sends the request
  std::chrono::steady_clock::time_point last_dispatch_time{};
  // such a request may receive many responses
  bool multi_response{ false };
  std::shared_ptr<tarnwick::retry_strategy> strategy{};

  // retry_request
  [[nodiscard]] std::size_t retry_attempts() const override;
  [[nodiscard]] std::string identifier() const override;
  [[nodiscard]] bool idempotent() const override;
  [[nodiscard]] std::set<retry_reason> retry_reasons() const override;
  void record_retry_attempt(retry_reason reason) override;

  [[nodiscard]] std::shared_ptr<tarnwick::retry_strategy> retry_strategy() const;

  void set_retry_backoff(std::shared_ptr<asio::steady_timer> timer);
  void set_deadline_timer(std::shared_ptr<asio::steady_timer> timer);

  void set_connection_info(connection_info info);
  [[nodiscard]] connection_info get_connection_info() const;

  [[nodiscard]] bool completed() const noexcept;

  // Decides completion by cancellation: false when the request had already completed; otherwise
  // stops its timers, takes it out of the queue and the session table it waits in, and returns true.
  bool mark_cancelled();

  // Completes the request with no response and `error` unless it has already completed.
  void cancel(std::error_code error);

  // pending_operation: cancel with request_canceled.
  void cancel() override;

  // Delivers a response (possibly empty) or an error.
  void try_callback(std::shared_ptr<queue_response> response, std::error_code error);

private:
  friend class operation_queue;

  void cancel_timers();

  // A weak link: a cancel on another thread may run while the session stops and is released; it
  // holds the session only for the moment it takes the request out.
  mutable std::mutex awaiting_map_mutex_{};
  std::weak_ptr<operation_map> awaiting_map_{};
  queue_callback callback_;
  std::atomic<operation_queue*> holding_queue_{ nullptr };
  std::atomic_bool completed_{ false };
  std::mutex cancel_mutex_{};

  mutable std::mutex retry_mutex_{};
  std::uint32_t retry_attempts_{ 0 };
  std::set<retry_reason> retry_reasons_{};

  mutable std::mutex connection_info_mutex_{};
  connection_info connection_info_{};

  mutable std::mutex timers_mutex_{};
  std::shared_ptr<asio::steady_timer> timeout_timer_{};
  std::shared_ptr<asio::steady_timer> backoff_timer_{};

public:
  // The session's table of requests awaiting a reply sets itself here when it registers the
  // request, and clears it when it takes the request out.
  void awaiting_map(std::weak_ptr<operation_map> map);
};
} // namespace tarnwick::core::mcbp
