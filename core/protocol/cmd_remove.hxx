#pragma once

#include "core/protocol/client_opcode.hxx"
#include "core/protocol/mutation_request_body.hxx"
#include "core/protocol/mutation_response_body.hxx"

namespace tarnwick::core::protocol {
// REMOVE: the key only, guarded by the CAS in the header when it is not 0.
class remove_request_body : public mutation_request_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::remove };
};

class remove_response_body : public mutation_response_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::remove };
};
} // namespace tarnwick::core::protocol
