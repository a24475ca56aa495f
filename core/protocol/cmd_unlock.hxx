#pragma once

#include "core/protocol/client_opcode.hxx"
#include "core/protocol/document_request_body.hxx"
#include "core/protocol/document_value_body.hxx"

namespace tarnwick::core::protocol {
// UNLOCK: the key only; the CAS of the lock travels in the frame header.
class unlock_request_body : public document_request_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::unlock };
};

class unlock_response_body : public status_only_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::unlock };
};
} // namespace tarnwick::core::protocol
