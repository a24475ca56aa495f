#pragma once

#include "core/io/mcbp_message.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/request_body_base.hxx"
#include "core/protocol/response_info.hxx"
#include "core/protocol/status.hxx"
#include "core/topology/configuration.hxx"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnwick::core::protocol {
class get_cluster_config_request_body : public request_body_base
{
public:
  static constexpr client_opcode opcode{ client_opcode::get_cluster_config };
};

class get_cluster_config_response_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::get_cluster_config };

  // Reads the cluster map of a successful reply with the info's peer address and port; a map
  // that does not parse leaves the configuration empty and the text absent.
  bool parse(key_value_status_code status,
             const io::header_buffer& header,
             std::uint8_t framing_extras_size,
             std::uint16_t key_size,
             std::uint8_t extras_size,
             const io::frame_body& body,
             const response_info& info);

  [[nodiscard]] const topology::configuration& config() const noexcept { return config_; }

  [[nodiscard]] topology::configuration& config() noexcept { return config_; }

  // A view of the map text inside the reply's data: valid as long as the reply that holds it.
  [[nodiscard]] const std::optional<std::string_view>& config_text() const noexcept { return config_text_; }

private:
  topology::configuration config_{};
  std::optional<std::string_view> config_text_{};
};
} // namespace tarnwick::core::protocol
