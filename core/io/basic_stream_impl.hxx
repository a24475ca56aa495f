#pragma once

// What the plain and the TLS stream share: the socket slot, and the strand discipline for reads,
// writes and close. `Derived` supplies
//   std::shared_ptr<Socket> make_socket();        // a new, unopened socket on the strand
//   static void start_connect(std::shared_ptr<Socket>, asio::ip::tcp::endpoint, std::string host_name,
//                             stream_impl::connect_handler&&);  // runs on the strand
//   static constexpr bool sends_now;                   // whether write_now writes at all, and then
//   static std::size_t send_now(Socket&, const asio::const_buffer*, std::size_t count);  // its work
// Included only by the two implementations.

#include "core/io/stream_impl.hxx"

#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <memory>
#include <utility>

namespace tarnwick::core::io {
template<typename Derived, typename Socket>
class basic_stream_impl : public stream_impl
{
public:
  basic_stream_impl(asio::io_context& ctx, bool is_tls)
    : stream_impl(ctx, is_tls)
  {
  }

  using stream_impl::async_read_some;
  using stream_impl::async_write;

  basic_stream_impl(const basic_stream_impl&) = delete;
  basic_stream_impl& operator=(const basic_stream_impl&) = delete;
  basic_stream_impl(basic_stream_impl&&) = delete;
  basic_stream_impl& operator=(basic_stream_impl&&) = delete;

  // Pending operations hold the socket; close it so that they end (operation aborted) and the
  // connection goes away with the stream instead of living on in them.
  ~basic_stream_impl() override
  {
    std::shared_ptr<Socket> socket;
    {
      const std::scoped_lock lock(mutex_);
      socket = std::move(socket_);
      open_ = false;
    }
    if (socket && socket->lowest_layer().is_open()) {
      asio::post(strand(), [socket = std::move(socket)]() {
        auto& tcp = socket->lowest_layer();
        std::error_code ignored;
        tcp.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        tcp.close(ignored);
      });
    }
  }

  [[nodiscard]] asio::ip::tcp::endpoint local_endpoint() const override
  {
    const std::scoped_lock lock(mutex_);
    if (socket_) {
      std::error_code ec;
      auto endpoint = socket_->lowest_layer().local_endpoint(ec);
      if (!ec) {
        return endpoint;
      }
    }
    return { asio::ip::address_v4::any(), 0 };
  }

  // Asked several times per request: read from the copy kept beside the slot, without the mutex.
  [[nodiscard]] bool is_open() const override { return open_.load(std::memory_order_acquire); }

  void close(close_handler&& handler) override
  {
    std::shared_ptr<Socket> socket;
    {
      const std::scoped_lock lock(mutex_);
      socket = std::move(socket_);
      socket_.reset();
      open_ = false;
    }
    if (!socket) {
      std::error_code ec = asio::error::bad_descriptor;
      handler(ec);
      return;
    }
    asio::post(strand(), [socket = std::move(socket), handler = std::move(handler)]() mutable {
      auto& tcp = socket->lowest_layer();
      std::error_code ignored;
      tcp.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      std::error_code ec;
      tcp.close(ec);
      handler(ec);
    });
  }

  void set_options() override
  {
    const std::scoped_lock lock(mutex_);
    if (!socket_ || !socket_->lowest_layer().is_open()) {
      return;
    }
    std::error_code ignored;
    socket_->lowest_layer().set_option(asio::ip::tcp::no_delay{ true }, ignored);
    socket_->lowest_layer().set_option(asio::socket_base::keep_alive{ true }, ignored);
  }

  void async_connect(const asio::ip::tcp::endpoint& endpoint,
                     const std::string& host_name,
                     connect_handler&& handler) override
  {
    std::shared_ptr<Socket> socket;
    std::error_code open_ec;
    {
      const std::scoped_lock lock(mutex_);
      if (!socket_) {
        renew_id();
        socket_ = static_cast<Derived*>(this)->make_socket();
      }
      socket = socket_;
      if (!socket->lowest_layer().is_open()) {
        socket->lowest_layer().open(endpoint.protocol(), open_ec);
      }
      open_ = socket->lowest_layer().is_open();
    }
    if (open_ec) {
      asio::post(strand(), [open_ec, handler = std::move(handler)]() mutable { handler(open_ec); });
      return;
    }
    asio::dispatch(strand(), [socket = std::move(socket), endpoint, host_name, handler = std::move(handler)]() mutable {
      Derived::start_connect(std::move(socket), endpoint, std::move(host_name), std::move(handler));
    });
  }

  void async_write(std::vector<asio::const_buffer> buffers, io_handler&& handler) override
  {
    // the vector moves into the completion, and its elements with it, so the view of them stays
    // valid until the write ends
    const buffer_view view{ buffers.data(), buffers.data() + buffers.size() };
    start_write(view, std::move(buffers), std::move(handler));
  }

  void async_write(const asio::const_buffer* buffers,
                   std::size_t count,
                   std::shared_ptr<void> owner,
                   io_handler&& handler) override
  {
    start_write(buffer_view{ buffers, buffers + count }, std::move(owner), std::move(handler));
  }

  [[nodiscard]] std::size_t write_now(const asio::const_buffer* buffers, std::size_t count) override
  {
    if constexpr (Derived::sends_now) {
      auto socket = open_socket();
      return socket ? Derived::send_now(*socket, buffers, count) : 0;
    } else {
      // not even the socket slot's lock for a stream that never writes here
      return 0;
    }
  }

  [[nodiscard]] idle_peek peek_idle() const override
  {
    auto socket = open_socket();
    return socket ? peek_idle_socket(socket->lowest_layer().native_handle()) : idle_peek::failed;
  }

  void async_read_some(asio::mutable_buffer buffer, std::shared_ptr<void> owner, io_handler&& handler) override
  {
    auto socket = open_socket();
    if (!socket) {
      std::error_code ec = asio::error::bad_descriptor;
      handler(ec, 0);
      return;
    }
    asio::dispatch(
      strand(), [socket = std::move(socket), buffer, owner = std::move(owner), handler = std::move(handler)]() mutable {
        auto& source = *socket;
        source.async_read_some(buffer,
                               [socket = std::move(socket), owner = std::move(owner), handler = std::move(handler)](
                                 std::error_code ec, std::size_t bytes_read) mutable { handler(ec, bytes_read); });
      });
  }

protected:
  // Call from the derived constructor: the stream starts with an unopened socket.
  void install_first_socket()
  {
    const std::scoped_lock lock(mutex_);
    socket_ = static_cast<Derived*>(this)->make_socket();
    open_ = false;
  }

private:
  // A buffer sequence over elements owned elsewhere: copied by asio as two pointers.
  struct buffer_view
  {
    const asio::const_buffer* first;
    const asio::const_buffer* last;

    [[nodiscard]] const asio::const_buffer* begin() const noexcept { return first; }
    [[nodiscard]] const asio::const_buffer* end() const noexcept { return last; }
  };

  // Writes the sequence `view` on the strand; `kept` (what owns the sequence or the handler's
  // owner, if anything) stays with the operation until its completion.
  template<typename Kept>
  void start_write(buffer_view view, Kept&& kept, io_handler&& handler)
  {
    auto socket = open_socket();
    if (!socket) {
      std::error_code ec = asio::error::bad_descriptor;
      handler(ec, 0);
      return;
    }
    asio::dispatch(
      strand(),
      [socket = std::move(socket), view, kept = std::forward<Kept>(kept), handler = std::move(handler)]() mutable {
        auto& target = *socket;
        // asio walks the view: two pointers, where a vector would be copied
        asio::async_write(target,
                          view,
                          [socket = std::move(socket), kept = std::move(kept), handler = std::move(handler)](
                            std::error_code ec, std::size_t bytes_written) mutable { handler(ec, bytes_written); });
      });
  }

  [[nodiscard]] std::shared_ptr<Socket> open_socket() const
  {
    const std::scoped_lock lock(mutex_);
    if (socket_ && socket_->lowest_layer().is_open()) {
      return socket_;
    }
    return {};
  }

  // Guarded by mutex_.
  std::shared_ptr<Socket> socket_{};
  // Whether `socket_` is there and open; written with mutex_ held, wherever either changes (a
  // socket in the slot is opened and closed only here).
  std::atomic_bool open_{ false };
};
} // namespace tarnwick::core::io
