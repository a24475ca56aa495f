/*
 * Starts a typed key-value command under the bucket's default timeout and, for each attempt, finds
 * the session that should carry it. An attempt ends in one of three ways: the command is written
 * to a session, parked in the deferred queue, or handed to the retry logic. A drained command
 * enters map_and_send again from the top, so nothing about its node or session is carried over
 * from the earlier pass. Closing is checked first on each pass, then whether the command has
 * already completed.
 */
#pragma once

// bucket::execute and bucket::map_and_send for the key-value request types: included by whoever
// executes one, so that core/bucket.hxx stays free of the command template.

#include "core/bucket.hxx"
#include "core/error_codes.hxx"
#include "core/io/kv_command_retry.hxx"
#include "core/io/mcbp_command.hxx"
#include "core/io/mcbp_session.hxx"
#include "core/logger/logger.hxx"

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <memory>
#include <system_error>
#include <utility>

namespace tarnwick::core {
template<typename Request, typename Handler>
void
bucket::execute(Request&& request, Handler&& handler)
{
  execute(shared_from_this(), std::forward<Request>(request), std::forward<Handler>(handler));
}

template<typename Request, typename Handler>
void
bucket::execute(std::shared_ptr<bucket> self, Request&& request, Handler&& handler)
{
  // Context and timeout are read before the launch call because self is moved in its argument
  // list, and the order in which arguments are evaluated is not fixed.
  auto& ctx = self->io_context();
  const auto timeout = self->default_timeout();
  operations::launch(ctx, std::move(self), std::forward<Request>(request), timeout, std::forward<Handler>(handler));
}

template<typename Command>
void
bucket::map_and_send(const std::shared_ptr<Command>& command)
{
  if (is_closed()) {
    return command->cancel_with_reason(retry_reason::do_not_retry);
  }
  // A command can complete while it waits in the queue; it must not be sent after that.
  if (command->completed()) {
    return;
  }
  // Captures command by reference, which is fine only because defer is called before map_and_send
  // returns; the queued callback takes its own copy.
  const auto defer = [this, &command]() {
    // answered at close with request_canceled, and at once when the bucket closed meanwhile; a
    // close on another thread drains the queue there, so the answer goes back to the I/O thread
    static_cast<void>(defer_command([self = shared_from_this(), command](std::error_code ec) {
      asio::post(self->io_context(), [self, command, ec]() {
        if (ec == errc::common::request_canceled) {
          return command->cancel_with_reason(retry_reason::do_not_retry);
        }
        self->map_and_send(command);
      });
    }));
  };
  if (!is_configured()) {
    return defer();
  }
  auto& request = command->request;
  std::size_t index = 0;
  // A request that any node can serve skips the key mapping and leaves its partition as it was.
  if (request.id.any_session()) {
    index = next_session_index();
  } else {
    const auto [partition, node] = map_id(request.id);
    if (!node) {
      TW_LOG_TRACE(R"([{}] unable to map key="{}" to the node, id={}, partition={}, rev={})",
                   client_id(),
                   request.id,
                   command->id,
                   partition,
                   config_rev());
      return io::kv_command_retry::maybe_retry(
        shared_from_this(), command, retry_reason::node_not_available, errc::common::request_canceled);
    }
    // Stored only after a node was found, so that the partition sent and the index used come from
    // the same lookup.
    request.partition = partition;
    index = *node;
  }
  auto session = find_session_by_index(index);
  // A missing session or one without a map may still be bootstrapping, so the command waits for a
  // drain. A stopped session that has a map goes to the retry logic below.
  if (!session || !session->has_config()) {
    TW_LOG_TRACE(
      R"([{}] defer operation id="{}", key="{}", partition={}, index={}, session={}, address="{}", has_config={}, rev={})",
      client_id(),
      command->id,
      request.id,
      request.partition,
      index,
      session.has_value(),
      session ? session->bootstrap_address() : std::string{},
      session && session->has_config(),
      config_rev());
    return defer();
  }
  if (session->is_stopped()) {
    TW_LOG_TRACE(R"([{}] the session has been found for idx={}, but it is stopped, retrying id={}, key="{}", )"
                 R"(partition={}, session={}, address="{}", rev={})",
                 client_id(),
                 index,
                 command->id,
                 request.id,
                 request.partition,
                 session->id(),
                 session->bootstrap_address(),
                 config_rev());
    return io::kv_command_retry::maybe_retry(
      shared_from_this(), command, retry_reason::node_not_available, errc::common::request_canceled);
  }
  {
    // Noted before the send, which moves the session away; the trace line below needs it intact as
    // well.
    const auto info = session->info();
    command->last_dispatched_from = info->local_address;
    command->last_dispatched_to = info->bootstrap_address;
  }
  TW_LOG_TRACE(R"({} send operation id="{}", key="{}", partition={}, index={}, address="{}", rev={})",
               session->log_prefix(),
               command->id,
               request.id,
               request.partition,
               index,
               session->bootstrap_address(),
               config_rev());
  command->send_to(std::move(*session));
}
} // namespace tarnwick::core
