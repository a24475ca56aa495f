// The stream's threading rules, for the plain and the TLS stream on an I/O context run by several
// threads: writes started from another thread while reads complete on the I/O threads, observers
// (is_open, id, local_endpoint, set_options) on yet another thread, close from outside while
// operations are pending, and reconnects under observation. Meant to run under ThreadSanitizer too.

#include "stream_fixture.hxx"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace {
using tarnwick::core::io::stream_impl;
using namespace tarnwick::test;

using kind = stream_kind;

class StreamThreading : public stream_fixture<4>
{};

// Calls the synchronous members until told to stop.
class observer
{
public:
  explicit observer(stream_impl& stream)
    : thread_{ [this, &stream] {
      while (!stop_.load()) {
        (void)stream.is_open();
        (void)stream.id();
        (void)stream.local_endpoint();
        stream.set_options();
        ++rounds_;
      }
    } }
  {
  }
  observer(const observer&) = delete;
  observer& operator=(const observer&) = delete;
  ~observer()
  {
    stop_ = true;
    thread_.join();
  }

private:
  std::atomic_bool stop_{ false };
  std::atomic_size_t rounds_{ 0 };
  std::thread thread_;
};

// Reads replies continuously, each read started from the previous read's completion.
class reply_reader : public std::enable_shared_from_this<reply_reader>
{
public:
  reply_reader(stream_impl& stream, std::size_t expected_bytes)
    : stream_{ stream }
    , expected_{ expected_bytes }
  {
  }

  void start()
  {
    stream_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this()](std::error_code ec, std::size_t n) { self->on_read(ec, n); });
  }

  std::future<std::error_code> done() { return done_.get_future(); }

  // Only after done() is ready.
  const std::vector<std::uint8_t>& received() const { return received_; }

private:
  void on_read(std::error_code ec, std::size_t n)
  {
    if (ec) {
      done_.set_value(ec);
      return;
    }
    received_.insert(received_.end(), chunk_.begin(), chunk_.begin() + static_cast<std::ptrdiff_t>(n));
    if (received_.size() >= expected_) {
      done_.set_value({});
      return;
    }
    start();
  }

  stream_impl& stream_;
  std::size_t expected_;
  std::array<std::uint8_t, 4096> chunk_{};
  std::vector<std::uint8_t> received_{};
  std::promise<std::error_code> done_{};
};

TEST_P(StreamThreading, WritesFromAnotherThreadWhileReadsComplete)
{
  auto stream = make_stream();
  ASSERT_FALSE(connect(*stream, kv_port()));
  const observer watching{ *stream };

  constexpr std::uint32_t batches = 200;
  constexpr std::uint32_t per_batch = 16;
  auto reader = std::make_shared<reply_reader>(*stream, std::size_t{ batches } * per_batch * frame_header_size);
  auto reader_done = reader->done();
  reader->start();

  std::thread writer([&stream] {
    for (std::uint32_t batch = 0; batch < batches; ++batch) {
      std::vector<std::uint8_t> frames;
      for (std::uint32_t i = 0; i < per_batch; ++i) {
        auto frame = request_frame(opcode_noop, batch * per_batch + i);
        frames.insert(frames.end(), frame.begin(), frame.end());
      }
      auto [ec, n] = write(*stream, { asio::buffer(frames) });
      ASSERT_FALSE(ec) << ec.message();
      ASSERT_EQ(n, frames.size());
    }
  });
  writer.join();

  ASSERT_FALSE(wait_for(reader_done));
  const auto& replies = reader->received();
  for (std::uint32_t i = 0; i < batches * per_batch; ++i) {
    ASSERT_EQ(parse_response(replies.data() + std::size_t{ i } * frame_header_size).opaque, i);
  }
  EXPECT_FALSE(close(*stream));
}

TEST_P(StreamThreading, CloseFromOutsideEndsEveryPendingOperationOnce)
{
  auto stream = make_stream();
  ASSERT_FALSE(connect(*stream, kv_port()));

  // Reads the replies until the close stops it.
  auto reader = std::make_shared<reply_reader>(*stream, std::size_t{ 1 } << 30U);
  auto reader_done = reader->done();
  reader->start();

  // A writer that keeps one write in flight until the stream stops taking them.
  std::atomic_size_t completions{ 0 };
  std::atomic_size_t started{ 0 };
  std::promise<void> first_written;
  std::thread writer([&] {
    std::vector<std::uint8_t> big;
    for (std::uint32_t i = 0; i < 10'000; ++i) {
      auto frame = request_frame(opcode_noop, i);
      big.insert(big.end(), frame.begin(), frame.end());
    }
    bool announced = false;
    for (;;) {
      ++started;
      auto [ec, n] = write(*stream, { asio::buffer(big) });
      ++completions;
      if (!announced) {
        first_written.set_value();
        announced = true;
      }
      if (ec) {
        break;
      }
    }
  });
  first_written.get_future().wait();
  EXPECT_FALSE(close(*stream));
  writer.join();

  // Ended by the close while pending, or refused at once when it was re-armed after the close.
  const auto read_ec = wait_for(reader_done);
  EXPECT_TRUE(ended_by_close(read_ec)) << read_ec.message();
  EXPECT_EQ(completions.load(), started.load());
  EXPECT_FALSE(stream->is_open());
}

TEST_P(StreamThreading, ReconnectsUnderObservation)
{
  auto stream = make_stream();
  const observer watching{ *stream };
  std::string previous_id;
  for (std::uint32_t round = 0; round < 20; ++round) {
    ASSERT_FALSE(connect(*stream, kv_port()));
    EXPECT_NE(stream->id(), previous_id);
    previous_id = stream->id();
    EXPECT_EQ(round_trip(*stream, opcode_noop, round).opaque, round);
    ASSERT_FALSE(close(*stream));
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamThreading, ::testing::Values(kind::plain, kind::tls), stream_kind_name);
} // namespace
