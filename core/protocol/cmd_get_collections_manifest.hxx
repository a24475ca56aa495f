#pragma once

#include "core/io/mcbp_message.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/request_body_base.hxx"
#include "core/protocol/response_frame.hxx"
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

  // False for a failure status; a manifest that does not parse is left default (and true), with
  // `malformed` set.
  bool parse(const response_frame& frame);

  [[nodiscard]] const topology::collections_manifest& manifest() const noexcept { return manifest_; }

  // A success whose value is not JSON, or not shaped like a manifest.
  [[nodiscard]] bool malformed() const noexcept { return malformed_; }

private:
  topology::collections_manifest manifest_{};
  bool malformed_{ false };
};
} // namespace tarnwick::core::protocol
