#pragma once

#include "core/protocol/client_opcode.hxx"
#include "core/topology/service_type.hxx"

#include <string_view>

namespace tarnwick::core::tracing {
// Span name of an HTTP operation of the service ("tw.query", "tw.manager", ...).
[[nodiscard]] std::string_view
http_span_name(service_type service) noexcept;

// Value of the "tw.service" tag for the service ("query", "management", ...).
[[nodiscard]] std::string_view
service_attribute_value(service_type service) noexcept;

// Span name of a key-value operation: its own name for the document operations, "tw.internal"
// for the other known opcodes, "invalid_command" for `invalid`, "unknown_command" otherwise.
[[nodiscard]] std::string_view
kv_span_name(protocol::client_opcode opcode) noexcept;
} // namespace tarnwick::core::tracing
