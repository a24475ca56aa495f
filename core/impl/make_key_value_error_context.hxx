#pragma once

#include "core/document_id.hxx"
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
// A command's operation id as the context keeps it: written once, straight into the string.
template<typename Id>
[[nodiscard]] std::string
operation_id_text(const Id& id)
{
  if constexpr (std::is_convertible_v<const Id&, std::string>) {
    return id;
  } else {
    return id.to_string();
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
  // A command that timed out or was cancelled before any answer still reports what it was sent as.
  const std::uint32_t opaque = (ec && response.opaque() == 0) ? command->request.opaque : response.opaque();
  std::optional<protocol::key_value_status_code> status_code{};
  std::optional<key_value_error_map_info> error_map_info{};
  if (status != no_reply_status) {
    status_code = response.status();
    if (status != 0 && command->session) {
      error_map_info = command->session->decode_error_code(status);
    }
  }
  const auto& retries = command->request.retries;
  const auto& id = command->request.id;
  return { detail::operation_id_text(command->id),
           ec,
           command->last_dispatched_to,
           command->last_dispatched_from,
           retries.retry_attempts(),
           retries.retry_reasons(),
           id.key(),
           id.bucket(),
           id.scope(),
           id.collection(),
           opaque,
           status_code,
           response.cas(),
           std::move(error_map_info),
           response.error_info() };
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
