/*
 * Builds a session's log prefix and endpoint texts once, at construction, so that the accessors
 * only hand out stored strings.
 */
#include "core/io/http_session_info.hxx"

#include <fmt/core.h>

namespace tarnwick::core::io {
namespace {
std::string
endpoint_text(const asio::ip::tcp::endpoint& endpoint)
{
  if (endpoint.address().is_v6()) {
    // The brackets keep the port's colon apart from those of the address: ::1 with port 8080 gives
    // [::1]:8080.
    return fmt::format("[{}]:{}", endpoint.address().to_string(), endpoint.port());
  }
  return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}
} // namespace

http_session_info::http_session_info(const std::string& client_id, const std::string& session_id)
  : log_prefix_{ fmt::format("[{}/{}]", client_id, session_id) }
  , remote_endpoint_{ asio::ip::address_v4::any(), 0 }
  , local_endpoint_{ asio::ip::address_v4::any(), 0 }
{
}

// Members initialise in the header's declaration order: log_prefix_ must stay ahead of
// remote_endpoint_, which moves from the parameter, and each text must follow the endpoint member
// it reads.
http_session_info::http_session_info(const std::string& client_id,
                                     const std::string& session_id,
                                     asio::ip::tcp::endpoint local_endpoint,
                                     asio::ip::tcp::endpoint remote_endpoint)
  : log_prefix_{ fmt::format("[{}/{}] <{}:{}>",
                             client_id,
                             session_id,
                             remote_endpoint.address().to_string(),
                             remote_endpoint.port()) }
  , remote_endpoint_{ std::move(remote_endpoint) }
  , remote_address_{ endpoint_text(remote_endpoint_) }
  , local_endpoint_{ std::move(local_endpoint) }
  , local_address_{ endpoint_text(local_endpoint_) }
{
}
} // namespace tarnwick::core::io
