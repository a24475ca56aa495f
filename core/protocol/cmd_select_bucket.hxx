#pragma once

#include "core/io/mcbp_message.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/request_body_base.hxx"
#include "core/protocol/response_frame.hxx"
#include "core/protocol/status.hxx"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnwick::core::protocol {
// SELECT_BUCKET: the key is the bucket name.
class select_bucket_request_body : public request_body_base
{
public:
  static constexpr client_opcode opcode{ client_opcode::select_bucket };

  void bucket_name(std::string_view name);
};

class select_bucket_response_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::select_bucket };

  // Nothing to read: always false, the caller decides on the status.
  bool parse(const response_frame& frame);
};
} // namespace tarnwick::core::protocol
