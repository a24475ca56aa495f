/*
 * Defines the decrement operation by giving counter_request its name, protocol bodies and response
 * record; delta is sent as a positive amount, and the opcode makes it a subtraction.
 */
#pragma once

#include "core/operations/counter_mutation.hxx"
#include "core/protocol/cmd_decrement.hxx"

#include <string_view>

namespace tarnwick::core::operations {
struct decrement_response : counter_response
{};

// Subtracts delta from the counter; it stops at 0.
struct decrement_kind
{
  static constexpr std::string_view operation_name{ "decrement" };
  using request_body = protocol::decrement_request_body;
  using response_body = protocol::decrement_response_body;
  using response = decrement_response;
};

using decrement_request = counter_request<decrement_kind>;
} // namespace tarnwick::core::operations
