#pragma once

#include "core/protocol/client_opcode.hxx"
#include "core/protocol/sasl_exchange_body.hxx"

namespace tarnwick::core::protocol {
// SASL_AUTH: the key is the mechanism name, the value the client's first message.
using sasl_auth_request_body = sasl_exchange_request_body<client_opcode::sasl_auth>;

// The server's challenge (status auth_continue) or final message (success).
using sasl_auth_response_body = sasl_exchange_response_body<client_opcode::sasl_auth, true>;
} // namespace tarnwick::core::protocol
