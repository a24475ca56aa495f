#pragma once

#include "core/protocol/client_opcode.hxx"
#include "core/protocol/mutation_request_body.hxx"
#include "core/protocol/mutation_response_body.hxx"

namespace tarnwick::core::protocol {
// PREPEND: bytes added before the stored value, guarded by the CAS in the header when it is not 0.
class prepend_request_body : public value_fragment_request_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::prepend };
};

class prepend_response_body : public mutation_response_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::prepend };
};
} // namespace tarnwick::core::protocol
