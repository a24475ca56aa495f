/*
 * Defines a no-op request that adds only its opcode to the shared request base.
 */
#pragma once

#include "core/protocol/client_opcode.hxx"
#include "core/protocol/request_body_base.hxx"

namespace tarnwick::core::protocol {
class mcbp_noop_request_body : public request_body_base
{
public:
  static constexpr client_opcode opcode{ client_opcode::noop };
};
} // namespace tarnwick::core::protocol
