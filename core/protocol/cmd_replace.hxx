#pragma once

#include "core/protocol/client_opcode.hxx"
#include "core/protocol/mutation_request_body.hxx"
#include "core/protocol/mutation_response_body.hxx"

namespace tarnwick::core::protocol {
// REPLACE: overwrite an existing document, guarded by the CAS in the header when it is not 0.
class replace_request_body : public expiry_keeping_request_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::replace };
};

class replace_response_body : public mutation_response_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::replace };
};
} // namespace tarnwick::core::protocol
