/*
 * Supplies the plain TCP steps behind basic_stream_impl: a socket on the stream's strand, its
 * connect, and a direct non-blocking send that goes round asio.
 */
#include "core/io/plain_stream_impl.hxx"

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>

namespace tarnwick::core::io {
plain_stream_impl::plain_stream_impl(asio::io_context& ctx)
  : basic_stream_impl(ctx, false)
{
  install_first_socket();
}

std::shared_ptr<asio::ip::tcp::socket>
plain_stream_impl::make_socket()
{
  return std::make_shared<asio::ip::tcp::socket>(strand());
}

void
plain_stream_impl::start_connect(std::shared_ptr<asio::ip::tcp::socket> socket,
                                 asio::ip::tcp::endpoint endpoint,
                                 std::string /* host_name */,
                                 connect_handler&& handler)
{
  // Bound before the capture below moves the pointer away; the lambda then keeps the socket alive
  // until the connect ends.
  auto& tcp = *socket;
  tcp.async_connect(
    endpoint, [socket = std::move(socket), handler = std::move(handler)](std::error_code ec) mutable { handler(ec); });
}

std::size_t
plain_stream_impl::send_now(asio::ip::tcp::socket& socket, const asio::const_buffer* buffers, std::size_t count)
{
  constexpr std::size_t most = 64;
  // With 65 buffers nothing is sent, rather than the first 64.
  if (count == 0 || count > most || !socket.is_open()) {
    return 0;
  }
  std::array<iovec, most> pieces{};
  for (std::size_t i = 0; i < count; ++i) {
    // sendmsg reads through the pointers only
    pieces[i].iov_base = const_cast<void*>(buffers[i].data());
    pieces[i].iov_len = buffers[i].size();
  }
  msghdr message{};
  message.msg_iov = pieces.data();
  message.msg_iovlen = count;
  // MSG_DONTWAIT: the socket's own blocking mode is asio's and stays untouched
  const auto sent = ::sendmsg(socket.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
  // A short send is normal: 60 of 100 bytes taken returns 60, and the remaining 40 are still to be
  // written. An error (-1) also becomes 0.
  return sent > 0 ? static_cast<std::size_t>(sent) : 0;
}
} // namespace tarnwick::core::io
