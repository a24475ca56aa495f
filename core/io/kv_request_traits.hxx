#pragma once

// The row of facts a key-value request type declares as `static constexpr kv_request_traits
// traits`, and the builder a row is written with, so that each row reads as what it says:
//
//   kv_request_traits::of(protocol::client_opcode::touch, "touch")
//   mutation_traits(protocol::client_opcode::upsert, "upsert")
//   kv_request_traits::of(protocol::client_opcode::unlock, "unlock").fails_when_locked()
//
// A row starts from its opcode's facts (core/protocol/opcode_facts.hxx): its idempotency and
// whether its value may be compressed. A request that departs from them says so with a setter and
// says why beside its row.

#include "core/protocol/client_opcode.hxx"
#include "core/protocol/opcode_facts.hxx"

#include <cstdint>
#include <string_view>

namespace tarnwick::core::operations {
// Which app telemetry histogram a response's latency goes to.
enum class kv_latency_kind : std::uint8_t
{
  retrieval,
  mutation,
};

// Where a request goes (the active copy or a replica column) travels in its document_id, not here.
struct kv_request_traits
{
  protocol::client_opcode opcode{ protocol::client_opcode::invalid };
  // sent again after a connection closed with it in flight; timeouts once written are unambiguous
  bool idempotent{ false };
  // names the operation in the metrics
  std::string_view operation_name{};
  kv_latency_kind latency{ kv_latency_kind::retrieval };
  // the request carries a durability level (timeout floor, durability frame)
  bool durability{ false };
  // its value may be sent snappy-compressed when the node granted it
  bool compression{ false };
  // status locked (0x09) is retried; a request that takes the lock away fails at once instead
  bool retry_locked{ true };

  // A copy of this row with one field changed.
  template<typename Field>
  [[nodiscard]] constexpr kv_request_traits with(Field kv_request_traits::*field, Field value) const noexcept
  {
    auto row = *this;
    row.*field = value;
    return row;
  }

  // A retrieval without durability that is retried while the document is locked, idempotent and
  // compressed as the opcode's facts say.
  [[nodiscard]] static constexpr kv_request_traits of(protocol::client_opcode opcode,
                                                      std::string_view operation_name) noexcept
  {
    const auto& facts = protocol::facts_of(opcode);
    kv_request_traits row{};
    row.opcode = opcode;
    row.idempotent = facts.idempotent;
    row.operation_name = operation_name;
    row.compression = facts.value_may_be_compressed;
    return row;
  }

  // Not sent twice on its own account, whatever its opcode would allow.
  [[nodiscard]] constexpr kv_request_traits not_idempotent() const noexcept
  {
    return with(&kv_request_traits::idempotent, false);
  }

  // Carries a durability level: the timeout floor and the durability frame apply.
  [[nodiscard]] constexpr kv_request_traits with_durability() const noexcept
  {
    return with(&kv_request_traits::durability, true);
  }

  // Its latencies go to the mutation histograms.
  [[nodiscard]] constexpr kv_request_traits timed_as_mutation() const noexcept
  {
    return with(&kv_request_traits::latency, kv_latency_kind::mutation);
  }

  // Status locked (0x09) ends it at once instead of being retried.
  [[nodiscard]] constexpr kv_request_traits fails_when_locked() const noexcept
  {
    return with(&kv_request_traits::retry_locked, false);
  }
};

// A mutation is never sent twice on its own account, carries a durability level and is retried
// while the document is locked; its value is compressed when its opcode allows it.
[[nodiscard]] constexpr kv_request_traits
mutation_traits(protocol::client_opcode opcode, std::string_view operation_name) noexcept
{
  return kv_request_traits::of(opcode, operation_name).not_idempotent().with_durability().timed_as_mutation();
}
} // namespace tarnwick::core::operations
