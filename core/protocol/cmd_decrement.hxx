#pragma once

#include "core/protocol/client_opcode.hxx"
#include "core/protocol/counter_body.hxx"

namespace tarnwick::core::protocol {
// DECREMENT: subtracts the delta from the counter (the server stops at 0), creating it when asked to.
class decrement_request_body : public counter_request_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::decrement };
};

class decrement_response_body : public counter_response_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::decrement };
};
} // namespace tarnwick::core::protocol
