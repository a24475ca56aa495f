#pragma once

#include "core/protocol/client_opcode.hxx"
#include "core/protocol/document_request_body.hxx"
#include "core/protocol/document_value_body.hxx"

#include <cstdint>

namespace tarnwick::core::protocol {
// TOUCH: the key and the new expiry as four bytes of extras; the reply carries only the CAS.
class touch_request_body : public document_request_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::touch };

  void expiry(std::uint32_t value) noexcept { extras_u32(value); }
};

class touch_response_body : public status_only_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::touch };
};
} // namespace tarnwick::core::protocol
