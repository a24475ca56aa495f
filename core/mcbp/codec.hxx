#pragma once

#include "core/mcbp/packet.hxx"
#include "core/protocol/hello_feature.hxx"

#include <cstddef>
#include <set>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

namespace tarnwick::core::mcbp {
struct decoded_packet
{
  std::error_code ec{};
  // 24 + body length; 0 on error
  std::size_t size{ 0 };
  mcbp::packet packet{};
};

// Converts between wire frames and packets under the HELLO features its owner negotiated.
// Every failure is reported as an error code.
class codec
{
public:
  explicit codec(std::set<protocol::hello_feature> enabled_features);

  void enable_feature(protocol::hello_feature feature);

  [[nodiscard]] bool is_feature_enabled(protocol::hello_feature feature) const;

  [[nodiscard]] tl::expected<std::vector<std::byte>, std::error_code> encode_packet(const packet& packet) const;

  // Appends the frame to `output`, a buffer its owner reuses; on failure `output` is left as it
  // was.
  [[nodiscard]] std::error_code encode_packet(const packet& packet, std::vector<std::byte>& output) const
  {
    if (append_plain_request(packet, output)) {
      return {};
    }
    return encode_other_packet(packet, output);
  }

  // One frame given as its 24 header bytes and its body.
  [[nodiscard]] decoded_packet decode_packet(const std::byte* header,
                                             const std::byte* body,
                                             std::size_t body_size) const;

  // The first frame of a contiguous buffer.
  [[nodiscard]] decoded_packet decode_packet(const std::byte* data, std::size_t size) const;

private:
  // Appends a request without framing extras, with short extras and key, as append_packet would;
  // false, with `output` unchanged, for any other packet.
  [[nodiscard]] bool append_plain_request(const packet& packet, std::vector<std::byte>& output) const;

  // encode_packet() for what append_plain_request() leaves
  [[nodiscard]] std::error_code encode_other_packet(const packet& packet, std::vector<std::byte>& output) const;

  // May leave a partial frame at the end of `output` on failure.
  [[nodiscard]] std::error_code append_packet(const packet& packet, std::vector<std::byte>& output) const;

  std::set<protocol::hello_feature> enabled_features_;
  bool collections_enabled_{ false };
};
} // namespace tarnwick::core::mcbp
