#include "core/protocol/cmd_sasl_list_mechs.hxx"

#include "core/protocol/byte_text.hxx"
#include "core/protocol/response_body_view.hxx"

namespace tarnwick::core::protocol {
bool
sasl_list_mechs_response_body::parse(key_value_status_code status,
                                     const io::header_buffer& /* header */,
                                     std::uint8_t framing_extras_size,
                                     std::uint16_t key_size,
                                     std::uint8_t extras_size,
                                     const io::frame_body& body,
                                     const response_info& /* info */)
{
  if (status != key_value_status_code::success) {
    return false;
  }
  const auto [data, size] = value_of(body, framing_extras_size, key_size, extras_size);
  const std::string_view text = view_of_bytes(data, size);
  std::size_t start = 0;
  while (true) {
    const auto space = text.find(' ', start);
    if (space == std::string_view::npos) {
      supported_mechanisms_.emplace_back(text.substr(start));
      break;
    }
    supported_mechanisms_.emplace_back(text.substr(start, space - start));
    start = space + 1;
  }
  return true;
}
} // namespace tarnwick::core::protocol
