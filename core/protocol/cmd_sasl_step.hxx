#pragma once

#include "core/protocol/client_opcode.hxx"
#include "core/protocol/sasl_exchange_body.hxx"

namespace tarnwick::core::protocol {
// SASL_STEP: the key is the mechanism name, the value the client's next message.
using sasl_step_request_body = sasl_exchange_request_body<client_opcode::sasl_step>;

// The server's final message (status success).
using sasl_step_response_body = sasl_exchange_response_body<client_opcode::sasl_step, false>;
} // namespace tarnwick::core::protocol
