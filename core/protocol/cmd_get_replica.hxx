#pragma once

#include "core/protocol/client_opcode.hxx"
#include "core/protocol/document_request_body.hxx"
#include "core/protocol/document_value_body.hxx"

namespace tarnwick::core::protocol {
// GET_REPLICA: the key only. The frame names no copy: the node it is sent to answers from its own.
class get_replica_request_body : public document_request_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::get_replica };
};

class get_replica_response_body : public document_value_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::get_replica };
};
} // namespace tarnwick::core::protocol
