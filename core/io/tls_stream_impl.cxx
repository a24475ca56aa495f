/*
 * Connects in two stages, TCP and then the TLS handshake, each completion starting the next step
 * or handing its error to the handler. The socket and the handler move from one lambda into the
 * next, so both live until the last stage ends.
 */
#include "core/io/tls_stream_impl.hxx"

#include "core/io/tls_peer_identity.hxx"
#include "core/io/tls_verify_error.hxx"

#include <asio/error.hpp>

namespace tarnwick::core::io {
tls_stream_impl::tls_stream_impl(asio::io_context& ctx, asio::ssl::context& tls)
  : basic_stream_impl(ctx, true)
  , tls_{ tls }
{
  // make_socket reads tls_, which is set only after the base is constructed, so the first socket
  // is installed here.
  install_first_socket();
}

std::shared_ptr<tls_stream_impl::socket_type>
tls_stream_impl::make_socket()
{
  return std::make_shared<socket_type>(strand(), tls_);
}

void
tls_stream_impl::start_connect(std::shared_ptr<socket_type> socket,
                               asio::ip::tcp::endpoint endpoint,
                               std::string host_name,
                               connect_handler&& handler)
{
  auto& tcp = socket->lowest_layer();
  tcp.async_connect(
    endpoint,
    [socket = std::move(socket), endpoint, host_name = std::move(host_name), handler = std::move(handler)](
      std::error_code ec) mutable {
      if (ec == asio::error::operation_aborted) {
        return;
      }
      if (ec) {
        handler(ec);
        return;
      }
      // Must come before the handshake: SNI travels in the client's first message, and the
      // certificate is checked while the handshake runs.
      if (auto identity_ec = set_tls_peer_identity(socket->native_handle(), host_name, endpoint); identity_ec) {
        handler(identity_ec);
        return;
      }
      auto& tls = *socket;
      tls.async_handshake(
        asio::ssl::stream_base::client,
        [socket = std::move(socket), handler = std::move(handler)](std::error_code handshake_ec) mutable {
          // a certificate that did not verify says why (unknown issuer, wrong name, expired)
          handler(handshake_outcome(handshake_ec, socket->native_handle()));
        });
    });
}
} // namespace tarnwick::core::io
