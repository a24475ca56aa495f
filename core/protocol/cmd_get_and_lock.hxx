#pragma once

#include "core/protocol/client_opcode.hxx"
#include "core/protocol/document_request_body.hxx"
#include "core/protocol/document_value_body.hxx"

#include <cstdint>

namespace tarnwick::core::protocol {
// GET_AND_LOCK: the key and the lock time in seconds as four bytes of extras (the server picks its
// default for 0).
class get_and_lock_request_body : public document_request_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::get_and_lock };

  void lock_time(std::uint32_t seconds) noexcept { extras_u32(seconds); }
};

class get_and_lock_response_body : public document_value_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::get_and_lock };
};
} // namespace tarnwick::core::protocol
