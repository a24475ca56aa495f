#include "core/protocol/cmd_select_bucket.hxx"

#include "core/protocol/byte_text.hxx"

namespace tarnwick::core::protocol {
void
select_bucket_request_body::bucket_name(std::string_view name)
{
  assign_text(key_, name);
}

bool
select_bucket_response_body::parse(key_value_status_code /* status */,
                                   const io::header_buffer& /* header */,
                                   std::uint8_t /* framing_extras_size */,
                                   std::uint16_t /* key_size */,
                                   std::uint8_t /* extras_size */,
                                   const io::frame_body& /* body */,
                                   const response_info& /* info */)
{
  return false;
}
} // namespace tarnwick::core::protocol
