#pragma once

#include "core/protocol/client_opcode.hxx"
#include "core/protocol/document_request_body.hxx"
#include "core/protocol/document_value_body.hxx"

#include <cstdint>

namespace tarnwick::core::protocol {
// GET_AND_TOUCH: the key and the new expiry as four bytes of extras.
class get_and_touch_request_body : public document_request_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::get_and_touch };

  void expiry(std::uint32_t value) noexcept { extras_u32(value); }
};

class get_and_touch_response_body : public document_value_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::get_and_touch };
};
} // namespace tarnwick::core::protocol
