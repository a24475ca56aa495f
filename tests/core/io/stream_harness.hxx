#pragma once

// What the stream tests share: an I/O context on its own thread, blocking wrappers over the
// stream's callbacks, and key-value frames to exchange with the test cluster's nodes.

#include "../../support/io_thread.hxx"

#include "core/io/stream_impl.hxx"

#include <asio/ip/tcp.hpp>
#include <asio/ssl/error.hpp>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick::test {
// Upper bound of every wait: a stream that never calls back fails the test instead of hanging it.
inline constexpr std::chrono::seconds stream_wait_limit{ 20 };

inline asio::ip::tcp::endpoint
loopback(std::uint16_t port)
{
  return { asio::ip::make_address("127.0.0.1"), port };
}

template<typename T>
T
wait_for(std::future<T>& future)
{
  if (future.wait_for(stream_wait_limit) != std::future_status::ready) {
    ADD_FAILURE() << "the stream did not call back";
    throw std::runtime_error("stream callback missing");
  }
  return future.get();
}

// How an operation that was pending when its stream closed ends: aborted; bad descriptor when a
// TLS read that already had bytes goes back to the socket for more; or the end of the stream when
// the shutdown reached the pending read before the close did; or a reset when the peer, told of
// the shutdown with our writes still unread, closed its end before our close ran.
inline bool
ended_by_close(std::error_code ec)
{
  return ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor || ec == asio::error::eof ||
         ec == asio::ssl::error::stream_truncated || ec == asio::error::connection_reset;
}

inline std::error_code
connect(core::io::stream_impl& stream, std::uint16_t port, const std::string& host_name = "127.0.0.1")
{
  auto promise = std::make_shared<std::promise<std::error_code>>();
  auto future = promise->get_future();
  stream.async_connect(loopback(port), host_name, [promise](std::error_code ec) { promise->set_value(ec); });
  return wait_for(future);
}

inline std::error_code
close(core::io::stream_impl& stream)
{
  auto promise = std::make_shared<std::promise<std::error_code>>();
  auto future = promise->get_future();
  stream.close([promise](std::error_code ec) { promise->set_value(ec); });
  return wait_for(future);
}

struct io_result
{
  std::error_code ec;
  std::size_t bytes;
};

inline io_result
write(core::io::stream_impl& stream, std::vector<asio::const_buffer> buffers)
{
  auto promise = std::make_shared<std::promise<io_result>>();
  auto future = promise->get_future();
  stream.async_write(std::move(buffers), [promise](std::error_code ec, std::size_t n) {
    promise->set_value({ ec, n });
  });
  return wait_for(future);
}

// The same through the overload that walks the caller's array, which stays here until the end.
inline io_result
write_array(core::io::stream_impl& stream, const std::vector<asio::const_buffer>& buffers)
{
  auto promise = std::make_shared<std::promise<io_result>>();
  auto future = promise->get_future();
  stream.async_write(buffers.data(), buffers.size(), [promise](std::error_code ec, std::size_t n) {
    promise->set_value({ ec, n });
  });
  return wait_for(future);
}

inline io_result
read_some(core::io::stream_impl& stream, std::vector<std::uint8_t>& buffer)
{
  auto promise = std::make_shared<std::promise<io_result>>();
  auto future = promise->get_future();
  stream.async_read_some(asio::buffer(buffer), [promise](std::error_code ec, std::size_t n) {
    promise->set_value({ ec, n });
  });
  return wait_for(future);
}

// Reads until `count` bytes arrived or the stream fails.
inline io_result
read_exactly(core::io::stream_impl& stream, std::size_t count, std::vector<std::uint8_t>& out)
{
  out.clear();
  std::vector<std::uint8_t> chunk(16 * 1024);
  while (out.size() < count) {
    auto [ec, n] = read_some(stream, chunk);
    if (ec) {
      return { ec, out.size() };
    }
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return { {}, out.size() };
}

inline constexpr std::size_t frame_header_size = 24;

// A request header without extras: magic 0x80, opcode, key and value lengths, opaque.
inline std::vector<std::uint8_t>
request_frame(std::uint8_t opcode, std::uint32_t opaque, const std::string& key = {})
{
  std::vector<std::uint8_t> frame(frame_header_size, 0);
  frame[0] = 0x80;
  frame[1] = opcode;
  frame[2] = static_cast<std::uint8_t>(key.size() >> 8U);
  frame[3] = static_cast<std::uint8_t>(key.size());
  const auto body = static_cast<std::uint32_t>(key.size());
  for (int i = 0; i < 4; ++i) {
    frame[8 + i] = static_cast<std::uint8_t>(body >> (24U - 8U * static_cast<unsigned>(i)));
    frame[12 + i] = static_cast<std::uint8_t>(opaque >> (24U - 8U * static_cast<unsigned>(i)));
  }
  for (const char c : key) {
    frame.push_back(static_cast<std::uint8_t>(c));
  }
  return frame;
}

inline constexpr std::uint8_t opcode_noop = 0x0a;
inline constexpr std::uint8_t opcode_select_bucket = 0x89;

struct response_header
{
  std::uint8_t magic;
  std::uint8_t opcode;
  std::uint16_t status;
  std::uint32_t body_length;
  std::uint32_t opaque;
};

inline response_header
parse_response(const std::uint8_t* header)
{
  auto u32 = [header](std::size_t at) {
    return (std::uint32_t{ header[at] } << 24U) | (std::uint32_t{ header[at + 1] } << 16U) |
           (std::uint32_t{ header[at + 2] } << 8U) | std::uint32_t{ header[at + 3] };
  };
  return { header[0], header[1], static_cast<std::uint16_t>((header[6] << 8U) | header[7]), u32(8), u32(12) };
}

// One request and its reply (header only: NOOP and SELECT_BUCKET replies carry no body here).
inline response_header
round_trip(core::io::stream_impl& stream, std::uint8_t opcode, std::uint32_t opaque, const std::string& key = {})
{
  auto frame = request_frame(opcode, opaque, key);
  auto [write_ec, written] = write(stream, { asio::buffer(frame) });
  EXPECT_FALSE(write_ec) << write_ec.message();
  EXPECT_EQ(written, frame.size());
  std::vector<std::uint8_t> reply;
  auto [read_ec, got] = read_exactly(stream, frame_header_size, reply);
  if (read_ec) {
    ADD_FAILURE() << "reading the reply: " << read_ec.message();
    return {};
  }
  return parse_response(reply.data());
}
} // namespace tarnwick::test
