#pragma once

#include "core/io/mcbp_message.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/request_body_base.hxx"
#include "core/protocol/response_frame.hxx"
#include "core/protocol/status.hxx"
#include "core/topology/error_map.hxx"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick::core::protocol {
// GET_ERROR_MAP: the value is the requested error-map version, 2 bytes big-endian.
class get_error_map_request_body : public request_body_base
{
public:
  static constexpr client_opcode opcode{ client_opcode::get_error_map };

  void version(std::uint16_t version);

  [[nodiscard]] std::uint16_t version() const noexcept { return version_; }

  // The value is built from the version here, so it always matches it.
  [[nodiscard]] request_body_parts prepare();

private:
  std::uint16_t version_{ 2 };
};

class get_error_map_response_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::get_error_map };

  // Reads the error map of a successful reply; a map that does not parse is left empty.
  bool parse(const response_frame& frame);

  [[nodiscard]] const error_map& errmap() const noexcept { return errmap_; }

private:
  error_map errmap_{};
};
} // namespace tarnwick::core::protocol
