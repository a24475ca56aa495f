/*
 * Defines the increment operation by giving counter_request its name, protocol bodies and response
 * record; the response adds no fields to counter_response, but is a type of its own.
 */
#pragma once

#include "core/operations/counter_mutation.hxx"
#include "core/protocol/cmd_increment.hxx"

#include <string_view>

namespace tarnwick::core::operations {
struct increment_response : counter_response
{};

// Adds delta to the counter; at 2^64 it wraps.
struct increment_kind
{
  static constexpr std::string_view operation_name{ "increment" };
  using request_body = protocol::increment_request_body;
  using response_body = protocol::increment_response_body;
  using response = increment_response;
};

using increment_request = counter_request<increment_kind>;
} // namespace tarnwick::core::operations
