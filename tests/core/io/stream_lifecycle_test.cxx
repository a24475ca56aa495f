// Connect, exchange, close and reconnect, the same for the plain and the TLS stream, against the
// test cluster's key-value ports.

#include "stream_fixture.hxx"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <utility>

namespace {
using tarnwick::core::io::stream_impl;
using namespace tarnwick::test;

using kind = stream_kind;

// One I/O thread runs the handlers, while the test bodies block on futures in their own thread.
class StreamLifecycle : public stream_fixture<1>
{};

bool
is_unspecified(const asio::ip::tcp::endpoint& endpoint)
{
  return endpoint.address() == asio::ip::address_v4::any() && endpoint.port() == 0;
}

// Reads and writes on a stream without an open socket answer bad descriptor on the calling thread.
void
expect_not_open(stream_impl& stream)
{
  EXPECT_FALSE(stream.is_open());
  EXPECT_TRUE(is_unspecified(stream.local_endpoint()));
  // Nothing is asserted here: the call only has to return without throwing when there is no open
  // socket.
  stream.set_options();

  std::vector<std::uint8_t> data(8);
  bool write_called = false;
  // The handler captures locals by reference and the flag is checked right after the call with no
  // wait, so the handler has to run before async_write returns.
  stream.async_write({ asio::buffer(data) }, [&](std::error_code ec, std::size_t n) {
    write_called = true;
    EXPECT_EQ(ec, asio::error::bad_descriptor);
    EXPECT_EQ(n, 0U);
  });
  EXPECT_TRUE(write_called);

  bool read_called = false;
  stream.async_read_some(asio::buffer(data), [&](std::error_code ec, std::size_t n) {
    read_called = true;
    EXPECT_EQ(ec, asio::error::bad_descriptor);
    EXPECT_EQ(n, 0U);
  });
  EXPECT_TRUE(read_called);
}

TEST_P(StreamLifecycle, NeverConnectedStream)
{
  auto stream = make_stream();
  EXPECT_EQ(stream->log_prefix(), GetParam() == kind::plain ? "plain" : "tls");
  EXPECT_EQ(stream->is_tls(), GetParam() == kind::tls);
  EXPECT_EQ(stream->id().size(), 36U);
  expect_not_open(*stream);

  // The unopened socket is given up like an open one; after that there is nothing to close.
  EXPECT_FALSE(close(*stream));
  bool second_close_called = false;
  // Called directly and not through the blocking helper, because the helper would also accept an
  // answer that arrives later from the I/O thread.
  stream->close([&](std::error_code ec) {
    second_close_called = true;
    EXPECT_EQ(ec, asio::error::bad_descriptor);
  });
  EXPECT_TRUE(second_close_called);
  expect_not_open(*stream);
}

TEST_P(StreamLifecycle, ConnectExchangeCloseAndReconnect)
{
  auto stream = make_stream();
  const auto first_id = stream->id();

  ASSERT_FALSE(connect(*stream, kv_port())) << "first connect";
  EXPECT_TRUE(stream->is_open());
  stream->set_options();
  // Kept past the close, so that the port can be compared with that of the reconnected socket.
  const auto local = stream->local_endpoint();
  EXPECT_EQ(local.address(), asio::ip::make_address("127.0.0.1"));
  EXPECT_NE(local.port(), 0);
  EXPECT_EQ(stream->id(), first_id) << "the first connect uses the socket made at construction";

  // Four different bytes in the opaque make a swapped or shifted byte show up in the echoed value.
  auto reply = round_trip(*stream, opcode_noop, 0xa1b2c3d4);
  EXPECT_EQ(reply.magic, 0x81);
  EXPECT_EQ(reply.opcode, opcode_noop);
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(reply.opaque, 0xa1b2c3d4);

  EXPECT_FALSE(close(*stream));
  expect_not_open(*stream);
  bool second_close_called = false;
  stream->close([&](std::error_code ec) {
    second_close_called = true;
    EXPECT_EQ(ec, asio::error::bad_descriptor);
  });
  EXPECT_TRUE(second_close_called);

  ASSERT_FALSE(connect(*stream, kv_port())) << "reconnect";
  const auto second_id = stream->id();
  // The id belongs to the socket and not to the stream object, so a reconnect on the same object
  // must show a new one.
  EXPECT_NE(second_id, first_id);
  EXPECT_EQ(round_trip(*stream, opcode_noop, 7).opaque, 7U);
  EXPECT_NE(stream->local_endpoint().port(), local.port()) << "a new socket";
  EXPECT_FALSE(close(*stream));
}

TEST_P(StreamLifecycle, RefusedConnectReportsTheSocketError)
{
  auto stream = make_stream();
  const auto refused = cluster_->description().at("fixtures").at("refusedPort").get<std::uint16_t>();
  EXPECT_EQ(connect(*stream, refused), asio::error::connection_refused);
  // A failed connect still leaves something to close, so this close must succeed, unlike a second
  // close in a row. The same object then has to connect normally.
  ASSERT_FALSE(close(*stream));
  EXPECT_FALSE(connect(*stream, kv_port()));
  EXPECT_EQ(round_trip(*stream, opcode_noop, 1).opaque, 1U);
}

TEST_P(StreamLifecycle, CloseEndsAPendingRead)
{
  auto stream = make_stream();
  ASSERT_FALSE(connect(*stream, kv_port()));

  std::vector<std::uint8_t> buffer(64);
  std::promise<io_result> read_done;
  auto read_future = read_done.get_future();
  // No request has been sent, so no reply is due and the read stays pending until the close ends
  // it.
  stream->async_read_some(asio::buffer(buffer), [&read_done](std::error_code ec, std::size_t n) {
    read_done.set_value({ ec, n });
  });

  EXPECT_FALSE(close(*stream));
  auto [ec, n] = wait_for(read_future);
  EXPECT_TRUE(ended_by_close(ec)) << ec.message();
  EXPECT_EQ(n, 0U);
}

TEST_P(StreamLifecycle, DestroyingTheStreamEndsAPendingRead)
{
  auto stream = make_stream();
  ASSERT_FALSE(connect(*stream, kv_port()));

  // The handler shares ownership of the buffer and the promise, so both last as long as the
  // handler does, whatever the order in which the stream and this scope end.
  auto buffer = std::make_shared<std::vector<std::uint8_t>>(64);
  auto read_done = std::make_shared<std::promise<io_result>>();
  auto read_future = read_done->get_future();
  stream->async_read_some(asio::buffer(*buffer), [read_done, buffer](std::error_code ec, std::size_t n) {
    read_done->set_value({ ec, n });
  });
  // Destroys the stream with no close before it. The handler must still be called, otherwise
  // wait_for gives up after its limit and fails the test.
  stream.reset();

  auto [ec, n] = wait_for(read_future);
  EXPECT_TRUE(ended_by_close(ec)) << ec.message();
}

TEST_P(StreamLifecycle, WritesABufferSequenceWhole)
{
  auto stream = make_stream();
  ASSERT_FALSE(connect(*stream, kv_port()));

  // Many small buffers, each one frame, none joined by the caller: more than one system call
  // takes, so the write walks the sequence across several steps. Both ways of handing the
  // sequence over, one after the other on the same connection.
  constexpr std::uint32_t frames = 4096;
  using writer = io_result (*)(stream_impl&, const std::vector<asio::const_buffer>&);
  // Both ways need one function pointer type. write takes its vector by value, so a lambda without
  // captures adapts it, while write_array already has the right signature.
  const std::array<std::pair<const char*, writer>, 2> ways{ {
    { "copied sequence", [](stream_impl& s, const std::vector<asio::const_buffer>& b) { return write(s, b); } },
    { "caller's array", &write_array },
  } };
  for (const auto& [way, write_sequence] : ways) {
    SCOPED_TRACE(way);
    // The buffers only point at the bytes held here, and copying the sequence does not copy the
    // bytes, so requests has to live until the write has finished.
    std::vector<std::vector<std::uint8_t>> requests;
    std::vector<asio::const_buffer> buffers;
    requests.reserve(frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
      requests.push_back(request_frame(opcode_noop, i));
      buffers.emplace_back(asio::buffer(requests.back()));
    }
    auto [write_ec, written] = write_sequence(*stream, buffers);
    ASSERT_FALSE(write_ec) << write_ec.message();
    // 4096 frames of 24 bytes make 98304 bytes, so a write that stopped after part of the sequence
    // would report less.
    EXPECT_EQ(written, frames * frame_header_size);

    std::vector<std::uint8_t> replies;
    // Takes every reply off the connection before the next way starts, since that one counts its
    // opaques from 0 again. With chunks of 16384 bytes this needs at least six reads.
    auto [read_ec, got] = read_exactly(*stream, frames * frame_header_size, replies);
    ASSERT_FALSE(read_ec) << read_ec.message();
    for (std::uint32_t i = 0; i < frames; ++i) {
      // Replies without a body lie 24 bytes apart, so reply 2 starts at byte 48. Finding opaque i
      // at place i shows that no frame was lost, repeated or reordered.
      const auto reply = parse_response(replies.data() + std::size_t{ i } * frame_header_size);
      ASSERT_EQ(reply.opaque, i);
      ASSERT_EQ(reply.status, 0);
    }
  }
  EXPECT_FALSE(close(*stream));
}

// Runs each case once per stream kind, and the name function ends the test names in "plain" or
// "tls" instead of an index.
INSTANTIATE_TEST_SUITE_P(Streams, StreamLifecycle, ::testing::Values(kind::plain, kind::tls), stream_kind_name);
} // namespace
