#pragma once

#include "core/io/mcbp_message.hxx"
#include "core/protocol/response_info.hxx"
#include "core/topology/configuration.hxx"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core::protocol {
// The cluster map a node pushes on its own (magic 0x82, opcode 0x01): the protocol revision in
// the extras, the bucket name as key and the map as JSON value.
class cluster_map_change_notification_request_body
{
public:
  static constexpr std::uint8_t opcode{ 0x01 };

  // Always true; a map that does not parse leaves `config` and `config_text` empty.
  bool parse(const io::header_buffer& header, const io::frame_body& body, const response_info& info);

  [[nodiscard]] std::uint32_t protocol_revision() const noexcept { return protocol_revision_; }

  [[nodiscard]] const std::string& bucket() const noexcept { return bucket_; }

  [[nodiscard]] const std::optional<topology::configuration>& config() const noexcept { return config_; }

  // A view of the map text inside the frame's data: valid as long as the frame that holds it.
  [[nodiscard]] const std::optional<std::string_view>& config_text() const noexcept { return config_text_; }

private:
  std::uint32_t protocol_revision_{ 0 };
  std::string bucket_{};
  std::optional<topology::configuration> config_{};
  std::optional<std::string_view> config_text_{};
};
} // namespace tarnwick::core::protocol
