#include "core/protocol/cmd_lookup_in.hxx"

#include "core/mcbp/buffer_reader.hxx"
#include "core/protocol/decode_error.hxx"
#include "core/protocol/subdoc_specs.hxx"

namespace tarnwick::core::protocol {
std::error_code
lookup_in_request_body::specs(const std::vector<impl::subdoc::command>& specs)
{
  return encode_subdoc_specs(specs, false, value_);
}

bool
lookup_in_response_body::parse(const response_frame& frame)
{
  if (!is_multi_path_status(static_cast<std::uint16_t>(frame.status))) {
    return false;
  }
  std::vector<entry> fields;
  fields.reserve(max_subdoc_specs);
  mcbp::buffer_reader reader{ frame.value.data(), frame.value.size() };
  while (reader.remaining() > 0) {
    if (fields.size() == max_subdoc_specs) {
      throw_protocol_error("lookup_in reply with more entries than a request has specs");
    }
    const auto status = reader.read_u16();
    const auto length = reader.read_u32();
    if (!status || !length) {
      throw_protocol_error("truncated lookup_in reply entry");
    }
    if (!is_valid_status(*status)) {
      throw_protocol_error("lookup_in reply entry with an undefined status");
    }
    if (*length >= max_subdoc_value_length) {
      throw_protocol_error("lookup_in reply entry longer than a document");
    }
    const std::byte* value = reader.read_bytes(*length);
    if (value == nullptr) {
      throw_protocol_error("lookup_in reply entry runs past the end of the reply");
    }
    fields.push_back({ static_cast<key_value_status_code>(*status), { value, value + *length } });
  }
  fields_ = std::move(fields);
  return true;
}
} // namespace tarnwick::core::protocol
