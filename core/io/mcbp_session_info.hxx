#pragma once

#include "core/impl/bootstrap_error.hxx"

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick::core::io {
// The texts and addresses of a key-value session's current connection attempt: an immutable
// snapshot, replaced as a whole when they change, so that a caller reads several fields of one
// snapshot for one lock.
struct mcbp_session_info
{
  std::string log_prefix{};
  std::string node_uuid{};
  std::string bootstrap_hostname{};
  std::string bootstrap_port{};
  std::string bootstrap_address{};
  std::uint16_t bootstrap_port_number{ 0 };
  std::string endpoint_address{ "0.0.0.0" };
  std::uint16_t endpoint_port{ 0 };
  std::string remote_address{ "0.0.0.0:0" };
  std::string local_address{ "0.0.0.0:0" };
  std::optional<impl::bootstrap_error> last_bootstrap_error{};
};
} // namespace tarnwick::core::io
