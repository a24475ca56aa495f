#pragma once

#include "core/mutation_token.hxx"
#include "core/protocol/response_frame.hxx"

namespace tarnwick::core::protocol {
// The reply to a document mutation: its mutation token, when the server sent one (16 bytes of
// extras: partition uuid and sequence number). The CAS travels in the header.
class mutation_response_body
{
public:
  // Reads nothing from a failure; a success with extras of another length keeps the default token.
  bool parse(const response_frame& frame) noexcept;

  [[nodiscard]] const mutation_token& token() const noexcept { return token_; }

private:
  mutation_token token_{};
};

// Whether `extras` are the 16 bytes of a mutation token; reads it into `token` when they are.
bool
read_mutation_token(byte_view extras, mutation_token& token) noexcept;
} // namespace tarnwick::core::protocol
