#pragma once

// The record block every key-value request shares, and the header step of every request's
// encoding.

#include "core/document_id.hxx"
#include "core/io/retry_context.hxx"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tarnwick::tracing {
class request_span;
} // namespace tarnwick::tracing

namespace tarnwick::core::operations {
// `partition` is set by the bucket when it maps the key, `opaque` by the command at each send.
// `Idempotent` is the kind of the retry context; the contract checks it against the traits row.
// A record is made from the document it addresses (`get_request{ id }`, or the parts of one).
template<bool Idempotent>
struct kv_request_fields
{
  document_id id{};
  std::uint16_t partition{ 0 };
  std::uint32_t opaque{ 0 };
  // absent: the key-value default of the bucket
  std::optional<std::chrono::milliseconds> timeout{};
  io::retry_context<Idempotent> retries{ {}, {} };
  std::shared_ptr<::tarnwick::tracing::request_span> parent_span{};

  kv_request_fields() = default;

  // Not explicit: a record is written as the document it names.
  template<typename... IdParts,
           typename = std::enable_if_t<(sizeof...(IdParts) > 0) && std::is_constructible_v<document_id, IdParts...>>>
  kv_request_fields(IdParts&&... id_parts)
    : id{ std::forward<IdParts>(id_parts)... }
  {
  }
};

// The frame's header fields from the record: the opaque of this send and the partition of the
// last mapping, both written into the record by the command and the bucket.
template<typename Encoded, typename Record>
void
encode_request_header(Encoded& encoded, const Record& record)
{
  encoded.opaque(record.opaque);
  encoded.partition(record.partition);
}
} // namespace tarnwick::core::operations
