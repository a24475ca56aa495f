#pragma once

#include "core/protocol/client_opcode.hxx"
#include "core/protocol/document_request_body.hxx"
#include "core/protocol/document_value_body.hxx"

namespace tarnwick::core::protocol {
// GET: the key only.
class get_request_body : public document_request_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::get };
};

class get_response_body : public document_value_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::get };
};
} // namespace tarnwick::core::protocol
