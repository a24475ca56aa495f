#include "core/protocol/cmd_hello.hxx"

#include "core/mcbp/big_endian.hxx"
#include "core/protocol/byte_text.hxx"
#include "core/protocol/response_body_view.hxx"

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

void
hello_request_body::fill_body()
{
  if (!value_.empty()) {
    return;
  }
  value_.reserve(2 * features_.size());
  for (const auto feature : features_) {
    value_.push_back(std::byte{ 0 });
    value_.push_back(static_cast<std::byte>(static_cast<std::uint16_t>(feature) & 0xffU));
  }
}

const std::vector<std::byte>&
hello_request_body::value()
{
  fill_body();
  return value_;
}

std::size_t
hello_request_body::size()
{
  fill_body();
  return key_.size() + value_.size();
}

bool
hello_response_body::parse(key_value_status_code status,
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
