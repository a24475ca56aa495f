/*
 * Ties the upsert opcode to the shared bases: the request takes its behaviour from the
 * expiry-keeping body, the reply from the common mutation reply.
 */
#pragma once

#include "core/protocol/client_opcode.hxx"
#include "core/protocol/mutation_request_body.hxx"
#include "core/protocol/mutation_response_body.hxx"

namespace tarnwick::core::protocol {
// UPSERT: create or overwrite the whole document.
class upsert_request_body : public expiry_keeping_request_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::upsert };
};

class upsert_response_body : public mutation_response_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::upsert };
};
} // namespace tarnwick::core::protocol
