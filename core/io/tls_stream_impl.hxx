#pragma once

#include "core/io/basic_stream_impl.hxx"

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>

#include <memory>
#include <string>

namespace tarnwick::core::io {
// A byte stream over a TLS client stream on a TCP socket, under the cluster's TLS context. The
// context must outlive the stream; the protocol versions, the verify mode and the trust come from
// it as it is when each new TLS session is made (at construction and at a connect after close).
class tls_stream_impl final : public basic_stream_impl<tls_stream_impl, asio::ssl::stream<asio::ip::tcp::socket>>
{
public:
  using socket_type = asio::ssl::stream<asio::ip::tcp::socket>;

  tls_stream_impl(asio::io_context& ctx, asio::ssl::context& tls);

private:
  friend class basic_stream_impl<tls_stream_impl, socket_type>;

  [[nodiscard]] std::shared_ptr<socket_type> make_socket();
  // TCP connect, then the peer identity and the client handshake; an aborted TCP connect drops
  // the handler.
  static void start_connect(std::shared_ptr<socket_type> socket,
                            asio::ip::tcp::endpoint endpoint,
                            std::string host_name,
                            connect_handler&& handler);
  // A record is written by async_write alone.
  static constexpr bool sends_now = false;

  asio::ssl::context& tls_;
};
} // namespace tarnwick::core::io
