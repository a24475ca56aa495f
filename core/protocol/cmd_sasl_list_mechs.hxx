/*
 * Declares the request for the server's mechanism list, which adds only an opcode to the shared
 * base, and the reply that turns the value into strings. The list stays empty until parse() has
 * read a successful reply.
 */
#pragma once

#include "core/io/mcbp_message.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/request_body_base.hxx"
#include "core/protocol/response_frame.hxx"
#include "core/protocol/status.hxx"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::core::protocol {
class sasl_list_mechs_request_body : public request_body_base
{
public:
  static constexpr client_opcode opcode{ client_opcode::sasl_list_mechs };
};

class sasl_list_mechs_response_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::sasl_list_mechs };

  // The value cut at every space; empty pieces are kept.
  bool parse(const response_frame& frame);

  [[nodiscard]] const std::vector<std::string>& supported_mechanisms() const noexcept { return supported_mechanisms_; }

private:
  // Owned copies, so the names outlive the frame they were cut from.
  std::vector<std::string> supported_mechanisms_{};
};
} // namespace tarnwick::core::protocol
