#include "bench/support/bare_asio_http_loop.hxx"

#include <asio/buffer.hpp>
#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <stdexcept>

namespace tarnwick::bench {
bare_asio_http_loop::bare_asio_http_loop(std::uint16_t port,
                                         bool tls,
                                         std::size_t connections,
                                         std::string request,
                                         std::size_t reply_size)
  : request_{ std::move(request) }
  , reply_size_{ reply_size }
{
  tls_.set_verify_mode(asio::ssl::verify_none);
  const asio::ip::tcp::endpoint endpoint{ asio::ip::make_address("127.0.0.1"), port };
  for (std::size_t i = 0; i < connections; ++i) {
    auto c = std::make_unique<connection>(ctx_);
    if (tls) {
      c->secure = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket>>(ctx_, tls_);
      c->secure->lowest_layer().connect(endpoint);
      c->secure->lowest_layer().set_option(asio::ip::tcp::no_delay{ true });
      c->secure->handshake(asio::ssl::stream_base::client);
    } else {
      c->plain.connect(endpoint);
      c->plain.set_option(asio::ip::tcp::no_delay{ true });
    }
    connections_.push_back(std::move(c));
  }
  // one exchange a connection before anything is measured
  if (run(static_cast<std::int64_t>(connections)) != static_cast<std::int64_t>(connections)) {
    throw std::runtime_error("bare asio loop: first exchanges failed");
  }
}

bare_asio_http_loop::~bare_asio_http_loop() = default;

std::int64_t
bare_asio_http_loop::run(std::int64_t total)
{
  issued_ = 0;
  completed_ = 0;
  total_ = total;
  failed_ = false;
  for (auto& c : connections_) {
    if (issued_ < total_) {
      start(*c);
    }
  }
  ctx_.restart();
  ctx_.run();
  return failed_ ? 0 : completed_;
}

void
bare_asio_http_loop::start(connection& c)
{
  ++issued_;
  c.received = 0;
  auto written = [this, &c](std::error_code ec, std::size_t /* bytes */) {
    if (ec) {
      done(c, true);
      return;
    }
    read(c);
  };
  if (c.secure) {
    asio::async_write(*c.secure, asio::buffer(request_), written);
  } else {
    asio::async_write(c.plain, asio::buffer(request_), written);
  }
}

void
bare_asio_http_loop::read(connection& c)
{
  auto got = [this, &c](std::error_code ec, std::size_t bytes) {
    if (ec) {
      done(c, true);
      return;
    }
    c.received += bytes;
    if (c.received < reply_size_) {
      read(c);
      return;
    }
    done(c, false);
  };
  if (c.secure) {
    c.secure->async_read_some(asio::buffer(c.buffer), got);
  } else {
    c.plain.async_read_some(asio::buffer(c.buffer), got);
  }
}

void
bare_asio_http_loop::done(connection& c, bool failed)
{
  if (failed) {
    failed_ = true;
    return;
  }
  ++completed_;
  if (!failed_ && issued_ < total_) {
    start(c);
  }
}
} // namespace tarnwick::bench
