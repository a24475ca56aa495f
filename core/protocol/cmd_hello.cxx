#include "core/protocol/cmd_hello.hxx"

#include "core/mcbp/big_endian.hxx"
#include "core/protocol/byte_text.hxx"

namespace tarnwick::core::protocol {
void
hello_request_body::user_agent(std::string_view agent)
{
  assign_text(key_, agent);
}

void
hello_request_body::features(std::vector<hello_feature> features)
{
  features_ = std::move(features);
}

request_body_parts
hello_request_body::prepare()
{
  value_.clear();
  value_.reserve(2 * features_.size());
  for (const auto feature : features_) {
    value_.push_back(std::byte{ 0 });
    value_.push_back(static_cast<std::byte>(static_cast<std::uint16_t>(feature) & 0xffU));
  }
  return request_body_base::prepare();
}

bool
hello_response_body::parse(const response_frame& frame)
{
  if (frame.status != key_value_status_code::success) {
    return false;
  }
  const std::byte* data = frame.value.data();
  const std::size_t size = frame.value.size();
  // a trailing odd byte holds no whole id and is ignored
  for (std::size_t offset = 0; offset + 2 <= size; offset += 2) {
    const std::uint16_t id = mcbp::load_u16(data + offset);
    if (is_known_hello_feature(id)) {
      supported_features_.push_back(static_cast<hello_feature>(id));
    }
  }
  return true;
}
} // namespace tarnwick::core::protocol
