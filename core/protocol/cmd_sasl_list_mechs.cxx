/*
 * Splits the value of a successful reply at spaces and appends the pieces to the mechanism list.
 */
#include "core/protocol/cmd_sasl_list_mechs.hxx"

#include "core/protocol/byte_text.hxx"

namespace tarnwick::core::protocol {
bool
sasl_list_mechs_response_body::parse(const response_frame& frame)
{
  if (frame.status != key_value_status_code::success) {
    return false;
  }
  const std::string_view text = view_of_bytes(frame.value.data(), frame.value.size());
  std::size_t start = 0;
  // The last piece runs to the end of the text: "A  B" gives "A", "" and "B", and an empty value
  // gives one empty name.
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
