#pragma once

#include "core/protocol/client_opcode.hxx"
#include "core/protocol/mutation_request_body.hxx"
#include "core/protocol/mutation_response_body.hxx"

namespace tarnwick::core::protocol {
// APPEND: bytes added after the stored value, guarded by the CAS in the header when it is not 0.
class append_request_body : public value_fragment_request_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::append };
};

class append_response_body : public mutation_response_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::append };
};
} // namespace tarnwick::core::protocol
