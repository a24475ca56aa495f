#pragma once

// The byte stream under every client connection of the core (HTTP sessions, key-value sessions,
// the telemetry client): one interface over a plain TCP socket and a TLS stream over TCP, so each
// user is written once for both.
//
// A stream can be connected, closed and connected again: close gives the socket up, and the next
// connect makes a new one (with a new id).
//
// Threading: every member may be called from any thread. The stream's socket slot is guarded by
// its own mutex, and all work on a socket (connect, handshake, reads, writes, shutdown and close)
// runs on the stream's strand, where every completion handler is called too. The owner keeps at
// most one read and one write in flight at a time. Completions hold the socket by a shared
// reference and never touch the stream object itself, so the owner may destroy the stream while
// operations are pending: the stream then closes its socket on the strand, and they end with an
// error (operation aborted; the end of the stream when the shutdown reached a read first; bad
// descriptor when a TLS read that already had bytes went back to the socket for more). The I/O
// context must outlive the stream.

#include "core/io/idle_peek.hxx"
#include "core/utils/movable_function.hxx"

#include <asio/buffer.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarnwick::core::io {
class stream_impl
{
public:
  using connect_handler = utils::movable_function<void(std::error_code)>;
  using close_handler = utils::movable_function<void(std::error_code)>;
  using io_handler = utils::movable_function<void(std::error_code, std::size_t)>;

  stream_impl(asio::io_context& ctx, bool is_tls);
  stream_impl(const stream_impl&) = delete;
  stream_impl& operator=(const stream_impl&) = delete;
  stream_impl(stream_impl&&) = delete;
  stream_impl& operator=(stream_impl&&) = delete;
  virtual ~stream_impl() = default;

  // The socket's local address and port; 0.0.0.0 port 0 when there is no socket or the query
  // fails.
  [[nodiscard]] virtual asio::ip::tcp::endpoint local_endpoint() const = 0;

  // True when the stream has a socket and that socket is open.
  [[nodiscard]] virtual bool is_open() const = 0;

  // Takes the socket out of the stream and, on the strand, shuts the TCP connection down in both
  // directions, closes it and calls `handler` with the outcome of the close (a TLS stream sends no
  // close notification). Without a socket the handler gets bad descriptor at once, on the calling
  // thread.
  virtual void close(close_handler&& handler) = 0;

  // TCP no-delay and keep-alive on the open socket; failures are ignored; nothing when not open.
  virtual void set_options() = 0;

  // Makes a new socket (and id) when the stream has none, opens it for the endpoint's address
  // family unless it is open, and connects. `host_name` is the name the caller dials: a TLS
  // stream sends it as SNI when it is a DNS name and, when its context verifies peers, checks the
  // server's certificate against it (against the address when it is an IP address, and against
  // the endpoint's address when it is empty); a plain stream ignores it.
  // The handler gets the connect outcome (TLS: the handshake's outcome); a failure to open the
  // socket reaches it through the strand, never inline. A TLS stream whose TCP connect is aborted
  // drops the handler without calling it, so the owner must not wait for one.
  virtual void async_connect(const asio::ip::tcp::endpoint& endpoint,
                             const std::string& host_name,
                             connect_handler&& handler) = 0;

  // Writes the whole buffer sequence (the sequence is copied; the bytes must stay valid until the
  // handler runs). When the stream is not open the handler gets bad descriptor and 0 at once, on
  // the calling thread.
  virtual void async_write(std::vector<asio::const_buffer> buffers, io_handler&& handler) = 0;
  // The same for the `count` buffers at `buffers`, without copying the sequence: the array, like
  // the bytes, must stay valid until the handler runs. `owner` is held until the handler has run
  // or the operation is dropped unrun, so a handler may reach its owner through a plain pointer:
  // such a handler fits the function wrapper's own storage, and the operation allocates nothing.
  virtual void async_write(const asio::const_buffer* buffers,
                           std::size_t count,
                           std::shared_ptr<void> owner,
                           io_handler&& handler) = 0;
  void async_write(const asio::const_buffer* buffers, std::size_t count, io_handler&& handler)
  {
    async_write(buffers, count, {}, std::move(handler));
  }

  // Writes at once as much of the `count` buffers at `buffers` as the socket takes without
  // waiting, and returns the number of bytes written: 0 when it would wait, on a failure (which
  // the next async_write then meets and reports) and always for a TLS stream, whose records are
  // written by async_write alone. Call on the strand, with no write in flight. A small request
  // written here costs no operation and no completion to run later.
  [[nodiscard]] virtual std::size_t write_now(const asio::const_buffer* buffers, std::size_t count) = 0;

  // Looks at what the socket holds without waiting and without taking it: for a connection that
  // should be quiet, anything but `quiet` means the peer has given it up. It sees the kernel's side
  // alone, so bytes a read in flight has already taken are not seen (that read will tell of them).
  // `failed` without a socket. Call on the strand.
  [[nodiscard]] virtual idle_peek peek_idle() const = 0;

  // One read into `buffer` (through the TLS layer for a TLS stream). When the stream is not open
  // the handler gets bad descriptor and 0 at once, on the calling thread. `owner` is held as
  // by async_write.
  virtual void async_read_some(asio::mutable_buffer buffer, std::shared_ptr<void> owner, io_handler&& handler) = 0;
  void async_read_some(asio::mutable_buffer buffer, io_handler&& handler)
  {
    async_read_some(buffer, {}, std::move(handler));
  }

  // "tls" or "plain", for the owners' log prefixes.
  [[nodiscard]] std::string_view log_prefix() const noexcept;
  [[nodiscard]] bool is_tls() const noexcept;
  // Random UUID text, made at construction and anew with every new socket. A copy: another
  // thread may reconnect meanwhile.
  [[nodiscard]] std::string id() const;

  // The strand every operation on the socket runs on and every completion is called on. An owner
  // that runs its own steps there goes on from a completion without another hop.
  [[nodiscard]] const asio::strand<asio::io_context::executor_type>& strand() const noexcept;

protected:
  // Call with `mutex_` held.
  void renew_id();

  [[nodiscard]] asio::io_context& context() const noexcept;

  // Guards the socket slot of the implementation and `id_`.
  mutable std::mutex mutex_{};

private:
  asio::io_context& ctx_;
  asio::strand<asio::io_context::executor_type> strand_;
  const bool is_tls_;
  std::string id_;
};
} // namespace tarnwick::core::io
