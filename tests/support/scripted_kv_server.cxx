/*
 * Runs a TCP server on the loopback address in a thread of its own and answers each complete frame
 * with the bytes the test's script returns. An accepted socket becomes a connection that loops by
 * itself: header, body, record, script, write, next header. The handlers waiting on a connection
 * are what keeps it alive, so an error that ends the loop also frees it and closes its socket. The
 * network thread and the test's thread share received_ and closed_ under mutex_, and changed_
 * wakes a test that waits in wait_closed.
 */
#include "scripted_kv_server.hxx"

#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <array>

namespace tarnwick::test {
namespace {
std::uint32_t
load_u32(const std::byte* data)
{
  std::uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    out = (out << 8U) | static_cast<std::uint8_t>(data[i]);
  }
  return out;
}
} // namespace

class scripted_kv_server::connection : public std::enable_shared_from_this<connection>
{
public:
  connection(scripted_kv_server& server, asio::ip::tcp::socket socket, std::size_t index)
    : server_{ server }
    , socket_{ std::move(socket) }
    , index_{ index }
  {
  }

  void read_header()
  {
    asio::async_read(socket_, asio::buffer(header_), [self = shared_from_this()](std::error_code ec, std::size_t) {
      if (ec) {
        return self->server_.closed(self->index_);
      }
      // Bytes 8 to 11, most significant first, give the length of all that follows the header, so
      // one more read completes the frame. With a length of zero that read ends at once.
      self->body_.resize(load_u32(self->header_.data() + 8));
      asio::async_read(self->socket_, asio::buffer(self->body_), [self](std::error_code body_ec, std::size_t) {
        if (body_ec) {
          return self->server_.closed(self->index_);
        }
        self->answer();
      });
    });
  }

private:
  void answer()
  {
    frame received{};
    received.connection = index_;
    received.magic = static_cast<std::uint8_t>(header_[0]);
    received.opcode = static_cast<std::uint8_t>(header_[1]);
    received.opaque = load_u32(header_.data() + 12);
    // Magic 0x08 splits the two key length bytes: 01 02 then means one byte of framing extras and
    // a key of 2, where any other magic gives a key of 258.
    const bool alt = received.magic == 0x08;
    const std::size_t framing = alt ? static_cast<std::uint8_t>(header_[2]) : 0;
    const std::size_t key = alt ? static_cast<std::uint8_t>(header_[3])
                                : static_cast<std::size_t>(static_cast<std::uint8_t>(header_[2]) << 8U) |
                                    static_cast<std::uint8_t>(header_[3]);
    const std::size_t extras = static_cast<std::uint8_t>(header_[4]);
    // The clamps keep the iterators inside a body shorter than its lengths claim: with 10 bytes, 7
    // of framing and extras and a key of 5, key_end is 10 and the value empty.
    const std::size_t prefix = std::min(body_.size(), framing + extras);
    const std::size_t key_end = std::min(body_.size(), prefix + key);
    received.key.assign(body_.begin() + static_cast<std::ptrdiff_t>(prefix),
                        body_.begin() + static_cast<std::ptrdiff_t>(key_end));
    received.value.assign(body_.begin() + static_cast<std::ptrdiff_t>(key_end), body_.end());
    // Recorded before the script runs, so a client that has its answer finds the frame in
    // received(). The script is called without mutex_ held and may query the server.
    server_.record(received);
    auto out = std::make_shared<bytes>(server_.script_(received));
    if (out->empty()) {
      return read_header();
    }
    // asio does not copy the buffer, so the handler holds out until the write ends. The next frame
    // is read only then, which keeps a connection's answers in order.
    asio::async_write(socket_, asio::buffer(*out), [self = shared_from_this(), out](std::error_code ec, std::size_t) {
      if (ec) {
        return self->server_.closed(self->index_);
      }
      self->read_header();
    });
  }

  scripted_kv_server& server_;
  asio::ip::tcp::socket socket_;
  std::size_t index_;
  std::array<std::byte, 24> header_{};
  bytes body_{};
};

scripted_kv_server::scripted_kv_server(script answer)
  : script_{ std::move(answer) }
  , acceptor_{ ctx_, asio::ip::tcp::endpoint{ asio::ip::make_address("127.0.0.1"), 0 } }
  , port_{ acceptor_.local_endpoint().port() }
{
  // Queued before the thread starts, because run() returns at once when the context has no work.
  accept();
  thread_ = std::thread([this]() { ctx_.run(); });
}

scripted_kv_server::~scripted_kv_server()
{
  asio::post(ctx_, [this]() { acceptor_.close(); });
  ctx_.stop();
  thread_.join();
}

void
scripted_kv_server::accept()
{
  acceptor_.async_accept([this](std::error_code ec, asio::ip::tcp::socket socket) {
    if (ec) {
      return;
    }
    std::size_t index = 0;
    {
      const std::scoped_lock lock(mutex_);
      // The slot exists before reading starts, so closed() finds its index.
      index = closed_.size();
      closed_.push_back(false);
    }
    changed_.notify_all();
    std::make_shared<connection>(*this, std::move(socket), index)->read_header();
    accept();
  });
}

void
scripted_kv_server::record(frame received)
{
  {
    const std::scoped_lock lock(mutex_);
    received_.push_back(std::move(received));
  }
  changed_.notify_all();
}

void
scripted_kv_server::closed(std::size_t index)
{
  {
    const std::scoped_lock lock(mutex_);
    closed_.at(index) = true;
  }
  changed_.notify_all();
}

std::size_t
scripted_kv_server::connections() const
{
  const std::scoped_lock lock(mutex_);
  return closed_.size();
}

std::vector<scripted_kv_server::frame>
scripted_kv_server::received() const
{
  const std::scoped_lock lock(mutex_);
  return received_;
}

// An index not accepted yet counts as not closed, so a test may wait before its client connects;
// false means the timeout passed.
bool
scripted_kv_server::wait_closed(std::size_t index, std::chrono::milliseconds timeout) const
{
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this, index]() { return index < closed_.size() && closed_[index]; });
}

bytes
scripted_kv_server::reply(const frame& request,
                          std::uint16_t status,
                          bytes value,
                          bool alt_magic,
                          std::uint8_t datatype)
{
  raw_frame out{};
  out.magic = alt_magic ? 0x18 : 0x81;
  out.opcode = request.opcode;
  out.datatype = datatype;
  out.specific = status;
  out.opaque = request.opaque;
  if (alt_magic) {
    // server duration (id 0, two bytes)
    out.framing_extras = from_hex("02 00 2a");
  }
  out.value = std::move(value);
  return out.encode();
}
} // namespace tarnwick::test
