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
void
keep_operation_id(deferred_operation_id& kept, const Id& id)
{
  if constexpr (std::is_convertible_v<const Id&, std::string>) {
    kept = std::string{ id };
  } else {
    kept.defer(id.opcode, id.value);
  }
}
} // namespace detail

// Writes a context's fields in place, so that a builder makes its context without an intermediate
// record of its facts (every text is copied once, straight into the context).
struct key_value_error_context_writer
{
  // A command given as an lvalue is only read. One handed over as an rvalue has completed and is
  // past its completion: the addresses it was last dispatched to and from are read by nothing
  // after that (a completed command is never mapped, sent or logged again), so the context takes
  // them over instead of copying them. The request's document id stays either way: a reply
  // arriving late still records its latency from it.
  template<typename Command, typename Response>
  static void fill(key_value_error_context& ctx,
                   std::error_code ec,
                   std::uint16_t status,
                   Command&& command,
                   const Response& response)
  {
    ctx.last_dispatched_to_ = std::forward<Command>(command).last_dispatched_to;
    ctx.last_dispatched_from_ = std::forward<Command>(command).last_dispatched_from;
    fill_outcome(ctx, ec, status, command, response);
  }

  // Everything but the dispatch addresses.
  template<typename Command, typename Response>
  static void fill_outcome(key_value_error_context& ctx,
                           std::error_code ec,
                           std::uint16_t status,
                           const Command& command,
                           const Response& response)
  {
    detail::keep_operation_id(ctx.operation_id_, command.id);
    ctx.ec_ = ec;
    const auto& retries = command.request.retries;
    ctx.retry_attempts_ = retries.retry_attempts();
    ctx.retry_reasons_ = retries.retry_reasons();
    fill_address(ctx, command.request.id);
    // A command that timed out or was cancelled before any answer still reports what it was sent as.
    ctx.opaque_ = (ec && response.opaque() == 0) ? command.request.opaque : response.opaque();
    if (status != no_reply_status) {
      ctx.status_code_ = response.status();
      if (status != 0 && command.session) {
        ctx.error_map_info_ = command.session->decode_error_code(status);
      }
    }
    ctx.cas_ = response.cas();
    if (const auto& info = response.error_info(); info) {
      ctx.extended_error_info_ = info;
    }
  }

  // The document's key, bucket, scope and collection.
  static void fill_address(key_value_error_context& ctx, const document_id& id)
  {
    ctx.id_ = id.key();
    ctx.bucket_ = id.bucket();
    if (id.use_collections() && id.has_default_collection()) {
      // both names are "_default": the context reads them from its shared text
      ctx.default_collection_.value = true;
      return;
    }
    ctx.scope_ = id.scope();
    ctx.collection_ = id.collection();
  }

  static void fill(key_value_error_context& ctx, std::error_code ec, const document_id& id)
  {
    ctx.ec_ = ec;
    fill_address(ctx, id);
  }
};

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
  key_value_error_context ctx{};
  key_value_error_context_writer::fill(ctx, ec, status, *command, response);
  return ctx;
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
