/*
 * Defines the append operation by giving the fragment_request template its name, protocol bodies
 * and response record; encoding and reply handling come from that shared template.
 */
#pragma once

#include "core/operations/fragment_mutation.hxx"
#include "core/protocol/cmd_append.hxx"

#include <string_view>

namespace tarnwick::core::operations {
struct append_response : mutation_response
{};

// Adds bytes after the stored value.
struct append_kind
{
  static constexpr std::string_view operation_name{ "append" };
  using request_body = protocol::append_request_body;
  using response_body = protocol::append_response_body;
  using response = append_response;
};

using append_request = fragment_request<append_kind>;
} // namespace tarnwick::core::operations
