/*
 * Answers DNS queries from scripts, with all handlers running on a single thread. For UDP,
 * receive() copies the query, calls the script and hands each datagram to send(), which waits out
 * its delay on a timer. For TCP, accept() reads the 2-byte length and then the body, and answer()
 * carries out the action the script chose. Query buffers, connections and the last queries belong
 * to that thread and carry no lock: the accessors for the last queries post to it and wait, while
 * the counters are atomic and can be read directly.
 */
#pragma once

// A nameserver on a loopback address (127.0.0.1 unless given) for the tests, UDP and TCP on one
// ephemeral port, run by its own thread. What it answers is scripted per test from the query it receives.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick::test {
class dns_responder
{
public:
  using bytes = std::vector<std::byte>;

  struct datagram
  {
    // Sent exactly as given: the id and header have to be in it already.
    bytes payload{};
    // sent from another socket than the one the query came to, so from another port
    bool from_other_port{ false };
    // Counted for each datagram on its own, so a later entry with a shorter delay leaves first.
    std::chrono::milliseconds delay{ 0 };
  };

  enum class tcp_action
  {
    answer,
    close,
    // keeps the connection open and never answers
    silence
  };

  struct tcp_reply
  {
    tcp_action action{ tcp_action::silence };
    // sent behind its 2-byte length when answering
    bytes payload{};
  };

  // No datagram in the reply is silence.
  using udp_script = std::function<std::vector<datagram>(const bytes& query)>;
  using tcp_script = std::function<tcp_reply(const bytes& query)>;

  // The scripts are fixed before the responder's thread starts, which alone calls them.
  dns_responder(udp_script on_udp,
                tcp_script on_tcp,
                asio::ip::address address = asio::ip::make_address_v4("127.0.0.1"))
    : on_udp_{ std::move(on_udp) }
    , on_tcp_{ std::move(on_tcp) }
    , address_{ std::move(address) }
  {
    // one port for both transports: take a free UDP port and retry while TCP finds it taken
    for (int attempt = 0; attempt < 50; ++attempt) {
      // The new socket is bound before the assignment closes the old one, so a retry cannot be
      // given the port that has just failed.
      udp_ = std::make_unique<asio::ip::udp::socket>(ctx_, asio::ip::udp::endpoint{ address_, 0 });
      const auto port = udp_->local_endpoint().port();
      std::error_code ec;
      acceptor_.open(address_.is_v6() ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), ec);
      acceptor_.bind({ address_, port }, ec);
      if (!ec) {
        acceptor_.listen(asio::socket_base::max_listen_connections, ec);
      }
      if (!ec) {
        port_ = port;
        break;
      }
      // An acceptor that is still open would refuse the open() of the next attempt.
      acceptor_.close(ec);
    }
    // port_ is set only once both transports are bound. The thread has not started yet, so
    // throwing leaves nothing to join.
    if (port_ == 0) {
      throw std::runtime_error("no free port for UDP and TCP at once");
    }
    // The first operations are queued before the thread exists, so they cannot race with its
    // handlers.
    receive();
    accept();
    thread_ = std::thread([this]() { ctx_.run(); });
  }

  ~dns_responder()
  {
    guard_.reset();
    // Makes run() return without waiting for open reads or delayed datagrams. The join must come
    // before the members are destroyed, since the handlers use them.
    ctx_.stop();
    thread_.join();
  }

  // Pending handlers and the thread hold this pointer, so the object has to stay where it was
  // built.
  dns_responder(const dns_responder&) = delete;
  dns_responder& operator=(const dns_responder&) = delete;
  dns_responder(dns_responder&&) = delete;
  dns_responder& operator=(dns_responder&&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] int udp_queries() const { return udp_queries_.load(); }
  [[nodiscard]] int tcp_queries() const { return tcp_queries_.load(); }

  // The most recent query of each transport (the TCP one without its length prefix).
  [[nodiscard]] bytes last_udp_query() const
  {
    bytes out;
    // Writes to a local by reference, which works because wait_idle() returns only after this
    // handler has run.
    asio::post(ctx_, [&]() { out = last_udp_query_; });
    wait_idle();
    return out;
  }
  [[nodiscard]] bytes last_tcp_query() const
  {
    bytes out;
    asio::post(ctx_, [&]() { out = last_tcp_query_; });
    wait_idle();
    return out;
  }

private:
  // Blocks until the responder's thread has reached a handler posted now, and so has passed those
  // posted before it. Calling this from a script would hang, as the thread would wait for itself.
  void wait_idle() const
  {
    std::promise<void> done;
    asio::post(ctx_, [&done]() { done.set_value(); });
    done.get_future().wait();
  }

  void receive()
  {
    // Larger than any UDP payload, so no query is cut. There is one buffer and one sender_, so the
    // next receive starts only after this query is dealt with.
    buffer_.resize(65536);
    udp_->async_receive_from(asio::buffer(buffer_), sender_, [this](std::error_code ec, std::size_t size) {
      if (ec) {
        return;
      }
      const bytes query(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size));
      last_udp_query_ = query;
      // Counted before the script runs, so a client that has its answer finds the query already in
      // the count.
      ++udp_queries_;
      for (auto& reply : on_udp_(query)) {
        send(std::move(reply), sender_);
      }
      receive();
    });
  }

  void send(datagram reply, asio::ip::udp::endpoint to)
  {
    // The handler holds the timer too; without that capture the timer would be destroyed on return
    // and the wait cancelled.
    auto timer = std::make_shared<asio::steady_timer>(ctx_, reply.delay);
    timer->async_wait([this, timer, reply = std::move(reply), to](std::error_code) {
      std::error_code ignored;
      if (reply.from_other_port) {
        // Same address but a new port, as the responder's own UDP port is taken.
        asio::ip::udp::socket other(ctx_, asio::ip::udp::endpoint{ address_, 0 });
        other.send_to(asio::buffer(reply.payload), to, 0, ignored);
      } else {
        udp_->send_to(asio::buffer(reply.payload), to, 0, ignored);
      }
    });
  }

  struct connection
  {
    explicit connection(asio::io_context& ctx)
      : socket{ ctx }
    {
    }
    asio::ip::tcp::socket socket;
    std::uint8_t length[2]{};
    bytes body{};
  };

  void accept()
  {
    auto conn = std::make_shared<connection>(ctx_);
    acceptor_.async_accept(conn->socket, [this, conn](std::error_code ec) {
      if (ec) {
        return;
      }
      // Keeps the socket open after the handlers are done. Otherwise silence would close the
      // connection, and the client would see an end of stream.
      connections_.push_back(conn);
      asio::async_read(conn->socket, asio::buffer(conn->length), [this, conn](std::error_code read_ec, std::size_t) {
        if (read_ec) {
          return;
        }
        // The high byte comes first: 0x01 0x02 means 258 bytes.
        conn->body.resize((static_cast<std::size_t>(conn->length[0]) << 8U) | conn->length[1]);
        asio::async_read(conn->socket, asio::buffer(conn->body), [this, conn](std::error_code body_ec, std::size_t) {
          if (!body_ec) {
            answer(conn);
          }
        });
      });
      accept();
    });
  }

  void answer(const std::shared_ptr<connection>& conn)
  {
    last_tcp_query_ = conn->body;
    ++tcp_queries_;
    auto reply = on_tcp_(conn->body);
    std::error_code ignored;
    if (reply.action == tcp_action::close) {
      conn->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      conn->socket.close(ignored);
    } else if (reply.action == tcp_action::answer) {
      const auto size = reply.payload.size();
      // A payload of 300 bytes gets the prefix 0x01 0x2c. Two bytes can state at most 65535.
      bytes framed{ static_cast<std::byte>((size >> 8U) & 0xffU), static_cast<std::byte>(size & 0xffU) };
      framed.insert(framed.end(), reply.payload.begin(), reply.payload.end());
      asio::write(conn->socket, asio::buffer(framed), ignored);
    }
  }

  udp_script on_udp_;
  tcp_script on_tcp_;
  asio::ip::address address_;
  // Mutable because the const accessors post to it. Declared before the sockets, so it is
  // destroyed after them.
  mutable asio::io_context ctx_{};
  // Keeps run() going when no operation is pending, for instance after a failed receive;
  // wait_idle() would otherwise never return.
  asio::executor_work_guard<asio::io_context::executor_type> guard_{ ctx_.get_executor() };
  std::unique_ptr<asio::ip::udp::socket> udp_{};
  asio::ip::tcp::acceptor acceptor_{ ctx_ };
  std::uint16_t port_{ 0 };
  bytes buffer_{};
  asio::ip::udp::endpoint sender_{};
  std::list<std::shared_ptr<connection>> connections_{};
  bytes last_udp_query_{};
  bytes last_tcp_query_{};
  std::atomic_int udp_queries_{ 0 };
  std::atomic_int tcp_queries_{ 0 };
  std::thread thread_{};
};
} // namespace tarnwick::test
