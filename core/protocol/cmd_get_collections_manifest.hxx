#pragma once

#include "core/io/mcbp_message.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/request_body_base.hxx"
#include "core/protocol/response_info.hxx"
#include "core/protocol/status.hxx"
#include "core/topology/collections_manifest.hxx"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick::core::protocol {
class get_collections_manifest_request_body : public request_body_base
{
public:
  static constexpr client_opcode opcode{ client_opcode::get_collections_manifest };
};

class get_collections_manifest_response_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::get_collections_manifest };

  // False for a failure status; a manifest that does not parse is left default (and true).
  bool parse(key_value_status_code status,
             const io::header_buffer& header,
             std::uint8_t framing_extras_size,
             std::uint16_t key_size,
             std::uint8_t extras_size,
             const io::frame_body& body,
             const response_info& info);

  [[nodiscard]] const topology::collections_manifest& manifest() const noexcept { return manifest_; }

private:
  topology::collections_manifest manifest_{};
};
} // namespace tarnwick::core::protocol
