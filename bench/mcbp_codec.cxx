// Throughput of the key-value frame parser and of the request encoders, for frames with small
// and with 16 KiB values. BM_EncodeDecodeBesideMemcpy puts one request encoded and one response
// decoded per operation, as the session does both, beside copying the same bytes with memcpy, in
// the same run: its ratio is codec rate / memcpy rate. The others give frames/s and bytes/s to compare between runs.

#include "bench/support/measure.hxx"

#include "core/io/mcbp_parser.hxx"
#include "core/mcbp/codec.hxx"
#include "core/protocol/client_request.hxx"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {
using namespace tarnwick::core;

// An upsert-shaped request body: 8 bytes of extras, a key and a value.
struct upsert_body
{
  static constexpr protocol::client_opcode opcode{ protocol::client_opcode::upsert };
  std::vector<std::byte> extras_ = std::vector<std::byte>(8, std::byte{ 0 });
  std::vector<std::byte> key_ = std::vector<std::byte>(16, std::byte{ 'k' });
  std::vector<std::byte> value_{};

  [[nodiscard]] protocol::request_body_parts prepare() const { return { {}, extras_, key_, value_ }; }
};

std::vector<std::byte>
value_of_size(std::size_t size)
{
  std::vector<std::byte> value(size);
  for (std::size_t i = 0; i < size; ++i) {
    value[i] = static_cast<std::byte>((i * 131) & 0xffU);
  }
  return value;
}

// The same upsert as a packet, in collection 8, for the codec the session encodes with.
mcbp::packet
upsert_packet(std::size_t value_size)
{
  mcbp::packet packet;
  packet.opcode = protocol::client_opcode::upsert;
  packet.opaque = 42;
  packet.collection_id = 8;
  packet.key = std::vector<std::byte>(16, std::byte{ 'k' });
  packet.extras = std::vector<std::byte>(8, std::byte{ 0 });
  packet.value = value_of_size(value_size);
  return packet;
}

// A response frame: 24-byte header, 4 bytes of extras, the value.
std::vector<std::byte>
response_frame(std::size_t value_size, std::uint32_t opaque)
{
  const std::size_t body = 4 + value_size;
  std::vector<std::byte> frame(24 + body, std::byte{ 0 });
  frame[0] = std::byte{ 0x81 };
  frame[4] = std::byte{ 4 };
  frame[8] = static_cast<std::byte>(body >> 24U);
  frame[9] = static_cast<std::byte>(body >> 16U);
  frame[10] = static_cast<std::byte>(body >> 8U);
  frame[11] = static_cast<std::byte>(body);
  frame[15] = static_cast<std::byte>(opaque);
  const auto value = value_of_size(value_size);
  std::copy(value.begin(), value.end(), frame.begin() + 28);
  return frame;
}

void
BM_ParserFeedAndNext(benchmark::State& state)
{
  const auto value_size = static_cast<std::size_t>(state.range(0));
  // one read's worth of consecutive frames
  constexpr std::size_t frames_per_read = 64;
  std::vector<std::byte> stream;
  for (std::size_t i = 0; i < frames_per_read; ++i) {
    const auto frame = response_frame(value_size, static_cast<std::uint32_t>(i));
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  io::mcbp_parser parser;
  for (auto _ : state) {
    parser.feed(stream.data(), stream.size());
    io::mcbp_message msg;
    while (parser.next(msg) == io::mcbp_parser::result::ok) {
      benchmark::DoNotOptimize(msg.body.data());
    }
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["frames/s"] = benchmark::Counter(iterations * frames_per_read, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_ParserFeedAndNext)->Arg(16)->Arg(16384);

void
BM_EncodeRequest(benchmark::State& state)
{
  protocol::client_request<upsert_body> request;
  request.opaque(42);
  request.body().value_ = value_of_size(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto encoded = request.encode_request_packet(false);
    bytes += encoded.size();
    benchmark::DoNotOptimize(encoded.data());
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeRequest)->Arg(16)->Arg(16384);

void
BM_CodecEncodePacket(benchmark::State& state)
{
  const mcbp::codec codec{ { protocol::hello_feature::collections, protocol::hello_feature::alt_request_support } };
  const auto packet = upsert_packet(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto encoded = codec.encode_packet(packet);
    bytes += encoded->size();
    benchmark::DoNotOptimize(encoded->data());
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_CodecEncodePacket)->Arg(16)->Arg(16384);
// One upsert request encoded and one response with a value of the same size decoded the way the
// key-value session does it, beside memcpy of the same two frames into buffers of their size. The
// session encodes into a buffer it reuses for every request, lends each read to the parser and
// takes each frame of it into a fresh message that it hands to the request's handler.
void
BM_EncodeDecodeBesideMemcpy(benchmark::State& state)
{
  const auto value_size = static_cast<std::size_t>(state.range(0));
  const mcbp::codec codec{ { protocol::hello_feature::collections, protocol::hello_feature::alt_request_support } };
  const auto packet = upsert_packet(value_size);
  const auto reply = response_frame(value_size, 42);
  io::mcbp_parser parser;
  std::vector<std::byte> encoded;
  tarnwick::bench::tally measured{};
  const tarnwick::bench::stretch codec_stretch{};
  for (auto _ : state) {
    encoded.clear();
    if (codec.encode_packet(packet, encoded)) {
      state.SkipWithError("the request did not encode");
      return;
    }
    benchmark::DoNotOptimize(encoded.data());
    parser.lend(reply.data(), reply.size());
    io::mcbp_message msg;
    if (parser.next(msg) != io::mcbp_parser::result::ok) {
      state.SkipWithError("the response frame did not decode");
      return;
    }
    benchmark::DoNotOptimize(msg.body.data());
    parser.retain();
    benchmark::ClobberMemory();
  }
  const auto operations = static_cast<std::int64_t>(state.iterations());
  codec_stretch.finish(measured, operations);

  const auto request_bytes = *codec.encode_packet(packet);
  std::vector<std::byte> request_copy(request_bytes.size());
  std::vector<std::byte> reply_copy(reply.size());
  tarnwick::bench::tally copy{};
  const tarnwick::bench::stretch copy_stretch{};
  for (std::int64_t i = 0; i < operations; ++i) {
    std::memcpy(request_copy.data(), request_bytes.data(), request_bytes.size());
    std::memcpy(reply_copy.data(), reply.data(), reply.size());
    benchmark::DoNotOptimize(request_copy.data());
    benchmark::DoNotOptimize(reply_copy.data());
    benchmark::ClobberMemory();
  }
  copy_stretch.finish(copy, operations);
  tarnwick::bench::report(state, measured, copy);
  tarnwick::bench::report_ns_per_op(state, measured, copy, "memcpy");
}
BENCHMARK(BM_EncodeDecodeBesideMemcpy)->Arg(64)->Arg(16384);
} // namespace
