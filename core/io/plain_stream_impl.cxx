#include "core/io/plain_stream_impl.hxx"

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
  auto& tcp = *socket;
  tcp.async_connect(
    endpoint, [socket = std::move(socket), handler = std::move(handler)](std::error_code ec) mutable { handler(ec); });
}
} // namespace tarnwick::core::io
