#pragma once

#include "core/protocol/client_opcode.hxx"
#include "core/protocol/counter_body.hxx"

namespace tarnwick::core::protocol {
// INCREMENT: adds the delta to the counter, creating it when asked to.
class increment_request_body : public counter_request_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::increment };
};

class increment_response_body : public counter_response_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::increment };
};
} // namespace tarnwick::core::protocol
