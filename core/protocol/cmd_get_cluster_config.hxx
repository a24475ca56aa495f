#pragma once

#include "core/io/mcbp_message.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/request_body_base.hxx"
#include "core/protocol/response_frame.hxx"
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
  bool parse(const response_frame& frame);

  [[nodiscard]] const topology::configuration& config() const noexcept { return config_; }

  [[nodiscard]] topology::configuration& config() noexcept { return config_; }

  // A view of the map text inside the reply's data: valid as long as the reply that holds it.
  [[nodiscard]] const std::optional<std::string_view>& config_text() const noexcept { return config_text_; }

private:
  topology::configuration config_{};
  std::optional<std::string_view> config_text_{};
};
} // namespace tarnwick::core::protocol
