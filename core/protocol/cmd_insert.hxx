#pragma once

#include "core/protocol/client_opcode.hxx"
#include "core/protocol/mutation_request_body.hxx"
#include "core/protocol/mutation_response_body.hxx"

namespace tarnwick::core::protocol {
// INSERT: create the document; the server refuses when it exists.
class insert_request_body : public document_mutation_request_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::insert };
};

class insert_response_body : public mutation_response_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::insert };
};
} // namespace tarnwick::core::protocol
