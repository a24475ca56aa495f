#pragma once

#include "core/io/basic_stream_impl.hxx"

#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace tarnwick::core::io {
// A byte stream over a plain TCP socket.
class plain_stream_impl final : public basic_stream_impl<plain_stream_impl, asio::ip::tcp::socket>
{
public:
  explicit plain_stream_impl(asio::io_context& ctx);

private:
  friend class basic_stream_impl<plain_stream_impl, asio::ip::tcp::socket>;

  [[nodiscard]] std::shared_ptr<asio::ip::tcp::socket> make_socket();
  // The handler receives the connect outcome unchanged, operation aborted included.
  static void start_connect(std::shared_ptr<asio::ip::tcp::socket> socket,
                            asio::ip::tcp::endpoint endpoint,
                            std::string host_name,
                            connect_handler&& handler);
  static constexpr bool sends_now = true;
  // One non-blocking send of the buffers (at most 64 of them; more are left to async_write).
  static std::size_t send_now(asio::ip::tcp::socket& socket, const asio::const_buffer* buffers, std::size_t count);
};
} // namespace tarnwick::core::io
