#pragma once

#include "core/document_id.hxx"
#include "core/error_context/deferred_operation_id.hxx"
#include "core/error_context/key_value_error_context.hxx"
#include "core/error_context/subdocument_error_context.hxx"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>

namespace tarnwick::core::impl {
// The status argument of a command that completed without any reply.
inline constexpr std::uint16_t no_reply_status{ 0xffff };

namespace detail {
// A command's operation id as the context keeps it: a command's own id is written out only when
// the context's reader asks for it.
template<typename Id>
[[nodiscard]] deferred_operation_id
context_operation_id(const Id& id)
{
  if constexpr (std::is_convertible_v<const Id&, std::string>) {
    return std::string{ id };
  } else {
    return { id.opcode, id.value };
  }
}
} // namespace detail

// The context of a finished command and its decoded response (a default one when no reply came,
// with `status` no_reply_status). Reads the command's id, last_dispatched_to/from and session and
// its request's id, opaque and retries; changes nothing.
template<typename Command, typename Response>
[[nodiscard]] key_value_error_context
make_key_value_error_context(std::error_code ec,
                             std::uint16_t status,
                             const std::shared_ptr<Command>& command,
                             const Response& response)
{
  key_value_error_facts facts{};
  facts.operation_id = detail::context_operation_id(command->id);
  facts.ec = ec;
  facts.last_dispatched_to = command->last_dispatched_to;
  facts.last_dispatched_from = command->last_dispatched_from;
  const auto& retries = command->request.retries;
  facts.retry_attempts = retries.retry_attempts();
  facts.retry_reasons = retries.retry_reasons();
  const auto& id = command->request.id;
  facts.id = id.key();
  facts.bucket = id.bucket();
  facts.scope = id.scope();
  facts.collection = id.collection();
  // A command that timed out or was cancelled before any answer still reports what it was sent as.
  facts.opaque = (ec && response.opaque() == 0) ? command->request.opaque : response.opaque();
  if (status != no_reply_status) {
    facts.status_code = response.status();
    if (status != 0 && command->session) {
      facts.error_map_info = command->session->decode_error_code(status);
    }
  }
  facts.cas = response.cas();
  facts.extended_error_info = response.error_info();
  return key_value_error_context{ std::move(facts) };
}

// For failures before any command exists (closed cluster, a bucket that cannot be opened).
[[nodiscard]] key_value_error_context
make_key_value_error_context(std::error_code ec, const document_id& id);

// A sub-document context: every field of `context` but its error code, which becomes `ec`.
[[nodiscard]] subdocument_error_context
make_subdocument_error_context(const key_value_error_context& context,
                               std::error_code ec,
                               std::optional<std::string> first_error_path,
                               std::optional<std::size_t> first_error_index,
                               bool deleted);
} // namespace tarnwick::core::impl
