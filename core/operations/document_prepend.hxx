#pragma once

#include "core/operations/fragment_mutation.hxx"
#include "core/protocol/cmd_prepend.hxx"

#include <string_view>

namespace tarnwick::core::operations {
struct prepend_response : mutation_response
{};

// Adds bytes before the stored value.
struct prepend_kind
{
  static constexpr std::string_view operation_name{ "prepend" };
  using request_body = protocol::prepend_request_body;
  using response_body = protocol::prepend_response_body;
  using response = prepend_response;
};

using prepend_request = fragment_request<prepend_kind>;
} // namespace tarnwick::core::operations
