#pragma once

#include "core/io/mcbp_message.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/request_body_base.hxx"
#include "core/protocol/response_info.hxx"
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
  bool parse(key_value_status_code status,
             const io::header_buffer& header,
             std::uint8_t framing_extras_size,
             std::uint16_t key_size,
             std::uint8_t extras_size,
             const io::frame_body& body,
             const response_info& info);
};
} // namespace tarnwick::core::protocol
