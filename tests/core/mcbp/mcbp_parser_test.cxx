/*
 * Checks that the frame parser yields the same messages however a byte stream is cut, and that
 * malformed or oversized frames end in failure. Most tests encode frames with raw_frame, join them
 * and hand the bytes over through feed, or through lend followed by retain. Messages are then
 * taken with next until it reports need_data or failure; parse_pieces wraps that cycle for
 * arbitrary cuts. Bodies are compared in wire order, with a compressed value already expanded. The
 * last part covers the header and frame texts and the switch between inline and larger bodies.
 */
#include "core/io/mcbp_parser.hxx"
#include "core/protocol/frame_text.hxx"
#include "tests/support/log_capture.hxx"
#include "tests/support/mcbp_frame_builder.hxx"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <snappy.h>

namespace {
using tarnwick::core::io::mcbp_message;
using tarnwick::core::io::mcbp_parser;
using tarnwick::test::bytes;
using tarnwick::test::concat;
using tarnwick::test::from_hex;
using tarnwick::test::from_text;
using tarnwick::test::raw_frame;
using result = mcbp_parser::result;

// Produces the raw snappy format, which starts with the uncompressed length as a varint. The
// corrupt values in CleanFailures tamper with that length or with the data after it.
bytes
compress(const bytes& value)
{
  std::string out;
  snappy::Compress(reinterpret_cast<const char*>(value.data()), value.size(), &out);
  return from_text(out);
}

// Feeds the pieces one after another, taking every frame the parser offers after each. Lent
// pieces are handed over the way the session does it: from one read buffer, overwritten once
// the parser has kept what the frames left of it.
struct parse_outcome
{
  std::vector<mcbp_message> frames{};
  bool failed{ false };
};

// Selects who looks after the bytes between reads: with fed, the parser is given them by feed and
// nothing more is called; with lent, it works on the caller's buffer until retain.
enum class handover
{
  fed,
  lent,
};

// The cuts are ascending offsets into the stream, and what follows the last one is handed over as
// a final piece. Cuts of 10 and 30 in a 50-byte stream give pieces of 10, 20 and 20 bytes; no cuts
// give the whole stream at once. After a failure the remaining pieces are still handed over, but
// no more frames are taken.
parse_outcome
parse_pieces(mcbp_parser& parser,
             const bytes& stream,
             const std::vector<std::size_t>& cuts,
             handover how = handover::fed)
{
  parse_outcome outcome;
  bytes read_buffer;
  auto take = [&] {
    while (!outcome.failed) {
      mcbp_message msg;
      const auto r = parser.next(msg);
      if (r == result::ok) {
        outcome.frames.push_back(std::move(msg));
      } else {
        // Both need_data and failure end the round. Only failure is remembered, which also keeps
        // later rounds from calling next again.
        outcome.failed = r == result::failure;
        return;
      }
    }
  };
  auto hand_over = [&](std::size_t start, std::size_t end) {
    if (how == handover::fed) {
      parser.feed(stream.data() + start, end - start);
      take();
      return;
    }
    read_buffer.assign(stream.begin() + static_cast<std::ptrdiff_t>(start),
                       stream.begin() + static_cast<std::ptrdiff_t>(end));
    parser.lend(read_buffer.data(), read_buffer.size());
    take();
    // The order matters: frames are taken while the lent bytes are intact, retain then keeps the
    // unfinished rest, and only after that may the buffer be overwritten.
    parser.retain();
    // A message or parser that still pointed into the read buffer would now see 0xee bytes, and
    // the comparison of the bodies would fail.
    std::fill(read_buffer.begin(), read_buffer.end(), std::byte{ 0xee });
  };
  std::size_t start = 0;
  for (const auto cut : cuts) {
    hand_over(start, cut);
    start = cut;
  }
  hand_over(start, stream.size());
  return outcome;
}

bytes
header_of(const mcbp_message& msg)
{
  return bytes(msg.header.begin(), msg.header.end());
}

// Bytes that snappy cannot shrink much: a large frame stays large once compressed.
bytes
noise(std::size_t size)
{
  bytes out(size);
  // The state starts from a constant, so equal sizes give equal bytes. Tests rely on this when
  // they call noise again to build the expected body.
  std::uint32_t state = 12345;
  for (auto& b : out) {
    state = state * 1103515245U + 12345U;
    // Takes the top eight bits, since the low bits of a generator of this kind repeat after short
    // periods and would make the data easier to compress. The 32-bit state simply wraps on
    // overflow.
    b = static_cast<std::byte>(state >> 24U);
  }
  return out;
}

// A stream that exercises every layout: plain and framing-extras responses, a server request, an
// empty body, a snappy-compressed value, and bodies large enough to be taken out of the stream as
// they arrive, plain and compressed.
bytes
sample_stream()
{
  raw_frame a{ 0x81, 0x00, 0x01, 0x0000, 1, 42 };
  a.extras = from_hex("00 00 00 01");
  a.key = from_text("key");
  a.value = from_text(R"({"a":1})");
  raw_frame b{ 0x18, 0x01, 0x00, 0x0001, 2 };
  b.framing_extras = from_hex("02 00 64");
  b.value = from_hex("aa bb");
  raw_frame c{ 0x82, 0x01, 0x01, 0, 3 };
  c.extras = from_hex("00 00 00 02");
  c.key = from_text("b");
  c.value = from_text("{}");
  raw_frame d{ 0x81, 0x0a, 0, 0, 4 };
  raw_frame e{ 0x81, 0x00, 0x03, 0, 5 };
  e.key = from_text("k");
  e.value = compress(bytes(300, std::byte{ 'q' }));
  raw_frame f{ 0x18, 0x00, 0x01, 0, 6 };
  f.framing_extras = from_hex("02 00 64");
  f.key = from_text("large");
  f.value = noise(3000);
  raw_frame g{ 0x81, 0x00, 0x02, 0, 7 };
  g.key = from_text("g");
  // The noise half keeps the frame large on the wire, while the run of equal bytes makes the body
  // grow when decompressed. With its one-byte key the result is 4001 bytes.
  g.value = compress(concat({ noise(2000), bytes(2000, std::byte{ 'r' }) }));
  // The wire order is not alphabetical: f comes third and g fifth. Frame indices used by the tests
  // are therefore 0 a, 1 b, 2 f, 3 c, 4 g, 5 d and 6 e; moving a frame here means changing them in
  // FrameContents.
  return concat({ a.encode(), b.encode(), f.encode(), c.encode(), g.encode(), d.encode(), e.encode() });
}

TEST(McbpParser, SameFramesWhereverTheStreamIsCut)
{
  const auto stream = sample_stream();
  mcbp_parser whole;
  // The uncut, fed stream serves as the reference for the other runs. This test compares runs with
  // each other only; FrameContents checks the same frames against known bytes.
  const auto expected = parse_pieces(whole, stream, {});
  ASSERT_FALSE(expected.failed);
  ASSERT_EQ(expected.frames.size(), 7U);
  EXPECT_EQ(whole.buffered_size(), 0U);

  for (const auto how : { handover::fed, handover::lent }) {
    SCOPED_TRACE(how == handover::fed ? "fed" : "lent");
    // Each inner offset is tried, so the cut falls within headers, within small and large bodies,
    // and exactly between frames. Each run needs a new parser, as state left by another cut would
    // hide errors.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
      mcbp_parser parser;
      const auto got = parse_pieces(parser, stream, { cut }, how);
      ASSERT_FALSE(got.failed) << cut;
      ASSERT_EQ(got.frames.size(), expected.frames.size()) << cut;
      for (std::size_t i = 0; i < got.frames.size(); ++i) {
        EXPECT_EQ(header_of(got.frames[i]), header_of(expected.frames[i])) << cut << "/" << i;
        EXPECT_EQ(got.frames[i].body, expected.frames[i].body) << cut << "/" << i;
      }
      EXPECT_EQ(parser.buffered_size(), 0U) << cut;
    }
    // two cuts: frames wholly inside the middle read come straight from it
    for (std::size_t first = 1; first < stream.size(); first += 7) {
      for (std::size_t second = first + 1; second < stream.size(); second += 13) {
        mcbp_parser parser;
        const auto got = parse_pieces(parser, stream, { first, second }, how);
        ASSERT_FALSE(got.failed) << first << "," << second;
        ASSERT_EQ(got.frames.size(), expected.frames.size()) << first << "," << second;
        for (std::size_t i = 0; i < got.frames.size(); ++i) {
          EXPECT_EQ(header_of(got.frames[i]), header_of(expected.frames[i])) << first << "," << second << "/" << i;
          EXPECT_EQ(got.frames[i].body, expected.frames[i].body) << first << "," << second << "/" << i;
        }
      }
    }
  }

  // and fed one byte at a time: each frame is handed out once, when its last byte arrives
  std::vector<std::size_t> every_byte;
  // Stops before stream.size() because parse_pieces hands over the last byte itself as the final
  // piece.
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    every_byte.push_back(cut);
  }
  for (const auto how : { handover::fed, handover::lent }) {
    mcbp_parser bytewise;
    const auto got = parse_pieces(bytewise, stream, every_byte, how);
    ASSERT_EQ(got.frames.size(), expected.frames.size());
    for (std::size_t i = 0; i < got.frames.size(); ++i) {
      EXPECT_EQ(got.frames[i].body, expected.frames[i].body) << i;
    }
  }
}

TEST(McbpParser, FrameContents)
{
  const auto stream = sample_stream();
  mcbp_parser parser;
  const auto out = parse_pieces(parser, stream, {});
  ASSERT_EQ(out.frames.size(), 7U);
  // the large bodies, plain and compressed
  const auto& large = out.frames[2];
  EXPECT_EQ(large.body, concat({ from_hex("02 00 64"), from_text("large"), noise(3000) }));
  const auto& large_compressed = out.frames[4];
  EXPECT_EQ(large_compressed.body, concat({ from_text("g"), noise(2000), bytes(2000, std::byte{ 'r' }) }));
  // The four length bytes at offset 8 are rewritten for the expanded body: 1 key byte plus 4000
  // value bytes is 4001, or 0x0fa1.
  EXPECT_EQ(tarnwick::test::to_hex(bytes(large_compressed.header.begin() + 8, large_compressed.header.begin() + 12)),
            "00 00 0f a1");
  EXPECT_EQ(out.frames[0].body, concat({ from_hex("00 00 00 01"), from_text("key"), from_text(R"({"a":1})") }));
  EXPECT_EQ(out.frames[0].status(), 0);
  // framing extras first, then the value
  EXPECT_EQ(out.frames[1].body, from_hex("02 00 64 aa bb"));
  EXPECT_EQ(out.frames[1].status(), 1);
  EXPECT_TRUE(out.frames[5].body.empty());
  // the compressed value arrives decompressed; the header announces the new length and keeps
  // the snappy bit
  const auto& e = out.frames[6];
  EXPECT_EQ(e.body, concat({ from_text("k"), bytes(300, std::byte{ 'q' }) }));
  // 1 key byte plus 300 value bytes is 301, or 0x012d, although far fewer bytes came over the
  // wire.
  EXPECT_EQ(tarnwick::test::to_hex(bytes(e.header.begin() + 8, e.header.begin() + 12)), "00 00 01 2d");
  // The datatype stays 0x03 after decompression, so a reader of the message must not take the
  // snappy bit to mean that the body is still compressed.
  EXPECT_EQ(std::to_integer<int>(e.header[5]), 0x03);
  EXPECT_EQ(e.header_data(), e.header);
}

TEST(McbpParser, NeedsWholeFrames)
{
  raw_frame empty{ 0x81, 0x0a };
  const auto frame = empty.encode();
  mcbp_parser parser;
  mcbp_message msg;
  // One byte short of the 24-byte header: the parser can't know the body length yet and has to
  // keep what it got. The missing byte then completes a frame without a body.
  parser.feed(frame.data(), 23);
  EXPECT_EQ(parser.next(msg), result::need_data);
  EXPECT_EQ(parser.buffered_size(), 23U);
  parser.feed(frame.data() + 23, 1);
  EXPECT_EQ(parser.next(msg), result::ok);
  EXPECT_TRUE(msg.body.empty());
  EXPECT_EQ(parser.next(msg), result::need_data);

  // a header that announces more than has arrived consumes nothing
  raw_frame big{ 0x81, 0x00 };
  big.value = bytes(100, std::byte{ 1 });
  const auto big_frame = big.encode();
  // The frame is 124 bytes long and 123 are given. They must all still count as buffered after
  // need_data, or the frame could not be completed by a later feed.
  parser.feed(big_frame.data(), 24 + 99);
  EXPECT_EQ(parser.next(msg), result::need_data);
  EXPECT_EQ(parser.buffered_size(), 24U + 99U);
}

// Runs each broken stream whole and bytewise, fed and lent. Intact frames ahead of the broken one
// must still be delivered, and the number of them must not depend on how the bytes arrive.
TEST(McbpParser, CleanFailures)
{
  struct failure_case
  {
    const char* name;
    bytes stream;
    std::size_t frames_before_failure;
  };
  raw_frame ok{ 0x81, 0x0a };
  raw_frame key_too_long{ 0x81, 0x00 };
  key_too_long.key = from_text("ab");
  // Setting a length field overrides what the header announces. The body is only the two key
  // bytes, so a key length of 3 reaches past its end.
  key_too_long.key_length = 3;
  raw_frame alt_prefix_too_long{ 0x18, 0x00 };
  alt_prefix_too_long.framing_extras = from_hex("02 00 64");
  // The framing extras take three bytes, but the body is announced as two, so they can't fit. The
  // next case does the same with four bytes of extras in a body of three.
  alt_prefix_too_long.body_length = 2;
  raw_frame extras_too_long{ 0x81, 0x00 };
  extras_too_long.extras = from_hex("00 00 00 00");
  extras_too_long.body_length = 3;
  raw_frame corrupt_snappy{ 0x81, 0x00, 0x02 };
  corrupt_snappy.key = from_text("k");
  corrupt_snappy.value = from_hex("ff ff ff ff 0f 01 02");
  raw_frame lying_snappy{ 0x81, 0x00, 0x02 };
  // announces 0xffffffff bytes, holds three
  lying_snappy.value = from_hex("ff ff ff ff 0f 08 61 62");
  raw_frame truncated_snappy{ 0x81, 0x00, 0x02 };
  {
    auto compressed = compress(bytes(1000, std::byte{ 'a' }));
    // The byte is dropped before the frame is encoded, so the frame itself is complete and only
    // the snappy data inside it ends early. The failure has to come from decompression, not from
    // missing input.
    compressed.pop_back();
    truncated_snappy.value = compressed;
  }
  raw_frame large_ok{ 0x81, 0x00 };
  large_ok.value = bytes(5000, std::byte{ 'v' });
  raw_frame key_beyond_large_body{ 0x81, 0x00 };
  key_beyond_large_body.value = bytes(2000, std::byte{ 'v' });
  // Claims a key of 65535 bytes in a body of 2000, so the key check is also exercised on a body
  // too large for the small-frame cases above.
  key_beyond_large_body.key_length = 0xffff;
  raw_frame corrupt_large_snappy{ 0x81, 0x00, 0x02 };
  corrupt_large_snappy.value = concat({ from_hex("ff ff ff ff 0f"), bytes(2000, std::byte{ 0xfe }) });
  const failure_case cases[] = {
    { "garbage after a large frame", concat({ large_ok.encode(), ok.encode(), from_hex("00 01") }), 2 },
    { "key beyond a large body", concat({ ok.encode(), key_beyond_large_body.encode() }), 1 },
    { "corrupt large snappy value", concat({ large_ok.encode(), corrupt_large_snappy.encode() }), 1 },
    { "garbage first byte", from_hex("00 01 02"), 0 },
    { "garbage after a frame", concat({ ok.encode(), from_hex("00") }), 1 },
    { "garbage after two frames", concat({ ok.encode(), ok.encode(), from_hex("7f 80 81") }), 2 },
    { "key beyond body", key_too_long.encode(), 0 },
    { "framing extras beyond body", alt_prefix_too_long.encode(), 0 },
    { "extras beyond body", extras_too_long.encode(), 0 },
    { "corrupt snappy value", corrupt_snappy.encode(), 0 },
    { "snappy value announcing 4 GiB", lying_snappy.encode(), 0 },
    { "truncated snappy value", truncated_snappy.encode(), 0 },
  };
  for (const auto& c : cases) {
    // whole, and one byte at a time, fed and lent
    for (const bool bytewise : { false, true }) {
      for (const auto how : { handover::fed, handover::lent }) {
        std::vector<std::size_t> cuts;
        if (bytewise) {
          for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
            cuts.push_back(cut);
          }
        }
        mcbp_parser parser;
        const auto out = parse_pieces(parser, c.stream, cuts, how);
        EXPECT_TRUE(out.failed) << c.name;
        EXPECT_EQ(out.frames.size(), c.frames_before_failure) << c.name;
        // a failed parser stays failed
        mcbp_message msg;
        EXPECT_EQ(parser.next(msg), result::failure) << c.name;
      }
    }
  }
}

// The limit applies to the whole expanded body, key included, and is inclusive: 3 + 1000 bytes
// pass at 1003 and are refused at 1002. The compressed frame is far below both limits, so only the
// expanded size can decide.
TEST(McbpParser, DecompressedSizeIsBounded)
{
  raw_frame frame{ 0x81, 0x00, 0x02 };
  frame.key = from_text("key");
  frame.value = compress(bytes(1000, std::byte{ 'a' }));
  const auto stream = frame.encode();
  for (const auto& [limit, accepted] : { std::pair<std::size_t, bool>{ 1003, true }, { 1002, false } }) {
    mcbp_parser parser(limit);
    parser.feed(stream);
    mcbp_message msg;
    EXPECT_EQ(parser.next(msg), accepted ? result::ok : result::failure) << limit;
  }
}

TEST(McbpParser, BodiesAndDecompressedValuesAreBoundedByDefault)
{
  constexpr std::size_t bound = mcbp_parser::default_max_body_size;
  constexpr std::size_t document = std::size_t{ 20 } * 1024 * 1024;
  constexpr std::size_t extended_attributes = std::size_t{ 1 } * 1024 * 1024;
  // Each frame carries 4 bytes of extras and a 250-byte key, 254 bytes besides the value. That is
  // why a value that expands to exactly the bound is reported as bound + 254. A given body_length
  // replaces the announced length without adding any bytes.
  const auto frame_with = [](bytes value, std::uint8_t datatype, std::optional<std::uint32_t> body_length = {}) {
    raw_frame frame{ 0x81, 0x00, datatype };
    frame.extras = bytes(4, std::byte{ 0 });
    frame.key = bytes(250, std::byte{ 'k' });
    frame.value = std::move(value);
    frame.body_length = body_length;
    return frame.encode();
  };
  struct row
  {
    const char* name;
    bytes stream;
    bool accepted;
    // in the log line of a refused frame
    std::string size_text;
  };
  const std::vector<row> rows{
    { "largest document with its extended attributes",
      frame_with(bytes(document + extended_attributes, std::byte{ 'v' }), 0),
      true,
      {} },
    { "the same compressed",
      frame_with(compress(bytes(document + extended_attributes, std::byte{ 'v' })), 0x02),
      true,
      {} },
    // nothing of the body is sent: it is refused from its header alone, not buffered first
    { "header announcing a body above the bound",
      frame_with({}, 0, static_cast<std::uint32_t>(bound + 1)),
      false,
      std::to_string(bound + 1) },
    { "header announcing 4 GiB", frame_with({}, 0, 0xffffffffU), false, std::to_string(0xffffffffU) },
    { "compressed value expanding above the bound",
      frame_with(compress(bytes(bound, std::byte{ 'v' })), 0x02),
      false,
      std::to_string(bound + 254) },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Created before the parser so that it catches the refusal, and anew for each row so that the
    // count of one error line covers this row alone.
    const tarnwick::test::log_capture logs;
    mcbp_parser parser;
    parser.feed(r.stream);
    mcbp_message msg;
    EXPECT_EQ(parser.next(msg), r.accepted ? result::ok : result::failure);
    if (!r.accepted) {
      const auto errors = logs.at(tarnwick::core::logger::level::err);
      ASSERT_EQ(errors.size(), 1U);
      EXPECT_NE(errors[0].find(r.size_text + " bytes exceeds the bound of " + std::to_string(bound) + " bytes"),
                std::string::npos)
        << errors[0];
    }
  }
}

// The session reads into one buffer and feeds it after every read: frames that span reads, and
// several frames in one read behind one that spanned, come out whole although the buffer is
// overwritten between feeds.
TEST(McbpParser, FramesSpanningReadsOfAReusedBuffer)
{
  raw_frame large{ 0x81, 0x00, 0x00, 0, 1 };
  large.extras = from_hex("00 00 00 01");
  large.key = from_text("large");
  bytes value(200 * 1024);
  for (std::size_t i = 0; i < value.size(); ++i) {
    // 131 is odd, so the pattern runs through all 256 byte values before it repeats. A piece of
    // the body that is lost, doubled or misplaced shows up unless the shift is a multiple of 256.
    value[i] = static_cast<std::byte>((i * 131) & 0xffU);
  }
  large.value = value;
  raw_frame small{ 0x81, 0x00, 0x00, 0, 2 };
  small.value = from_text("v");
  // The trailing 00 is not a valid magic, so parsing must fail right after the third frame. The
  // three frames before it take 204833, 25 and 25 bytes.
  const auto stream = concat({ large.encode(), small.encode(), small.encode(), from_hex("00 11") });

  for (const auto& [read_size, lend] : { std::pair<std::size_t, bool>{ 16384, false },
                                         { 4093, false },
                                         { 1, false },
                                         { 16384, true },
                                         { 4093, true },
                                         { 1, true } }) {
    SCOPED_TRACE(std::to_string(read_size) + (lend ? " lent" : " fed"));
    const tarnwick::test::log_capture logs;
    mcbp_parser parser;
    bytes read_buffer(read_size);
    std::vector<mcbp_message> frames;
    bool failed = false;
    std::size_t fed = 0;
    for (std::size_t start = 0; start < stream.size() && !failed; start += read_size) {
      const std::size_t size = std::min(read_size, stream.size() - start);
      // Counts the bytes handed over so far, since the loop ends at the failure and may leave the
      // last byte of the stream unread.
      fed += size;
      std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(start), size, read_buffer.begin());
      if (lend) {
        parser.lend(read_buffer.data(), size);
      } else {
        parser.feed(read_buffer.data(), size);
        std::fill(read_buffer.begin(), read_buffer.end(), std::byte{ 0xee });
      }
      for (;;) {
        mcbp_message msg;
        const auto r = parser.next(msg);
        if (r != result::ok) {
          failed = r == result::failure;
          break;
        }
        frames.push_back(std::move(msg));
      }
      if (lend) {
        parser.retain();
        std::fill(read_buffer.begin(), read_buffer.end(), std::byte{ 0xee });
      }
    }
    EXPECT_TRUE(failed);
    ASSERT_EQ(frames.size(), 3U);
    EXPECT_EQ(frames[0].body, concat({ large.extras, large.key, value }));
    EXPECT_EQ(frames[1].body, from_text("v"));
    EXPECT_EQ(frames[2].body, from_text("v"));
    // the bytes from the broken frame on stay buffered, as the log reports
    const std::size_t after_broken = fed - (stream.size() - 2);
    EXPECT_EQ(parser.buffered_size(), after_broken);
    const auto warnings = logs.at(tarnwick::core::logger::level::warn);
    ASSERT_FALSE(warnings.empty());
    // The warning describes the last good frame, the second small one with opaque 2 and a one-byte
    // body, along with the bad magic that followed it.
    EXPECT_NE(warnings[0].find("opaque=2, body_len=1. Invalid magic of the next frame: 0, " +
                               std::to_string(after_broken) + " bytes to parse"),
              std::string::npos)
      << warnings[0];
  }

  // a header that completes in a later read is refused for its length before any body byte
  raw_frame huge{ 0x81, 0x00 };
  huge.body_length = static_cast<std::uint32_t>(mcbp_parser::default_max_body_size + 1);
  const auto header = huge.encode();
  const tarnwick::test::log_capture logs;
  mcbp_parser parser;
  mcbp_message msg;
  // 10 and 14 bytes make up the 24-byte header. No body follows, so the failure can rest on
  // nothing but the announced length.
  parser.feed(header.data(), 10);
  EXPECT_EQ(parser.next(msg), result::need_data);
  parser.feed(header.data() + 10, 14);
  EXPECT_EQ(parser.next(msg), result::failure);
  EXPECT_EQ(logs.at(tarnwick::core::logger::level::err).size(), 1U);
}

TEST(McbpParser, AltRequestLayout)
{
  raw_frame frame{ 0x08, 0x00 };
  // In this layout the framing extras length and the key length each take one byte, here 1 and 3.
  // Read as a single 16-bit key length they would give 259, more than the 4-byte body, and the
  // frame would be refused.
  frame.framing_extras = from_hex("00");
  frame.key = from_text("key");
  mcbp_parser parser;
  parser.feed(frame.encode());
  mcbp_message msg;
  ASSERT_EQ(parser.next(msg), result::ok);
  EXPECT_EQ(msg.body, concat({ from_hex("00"), from_text("key") }));
}

TEST(McbpParser, HeaderText)
{
  raw_frame response{ 0x18, 0xb5, 0x01, 0x0007, 9, 10 };
  response.framing_extras = from_hex("02 00 64");
  response.key = from_text("ab");
  const auto encoded = response.encode();
  tarnwick::core::io::header_buffer header{};
  std::copy_n(encoded.begin(), 24, header.begin());
  EXPECT_EQ(
    tarnwick::core::protocol::header_to_text(header),
    "{magic=0x18, opcode=0xb5, fextlen=3, keylen=2, extlen=0, datatype=1, status=7, bodylen=5, opaque=9, cas=10}");
  // Given a whole frame, frame_to_text prints the header only; the five body bytes don't appear.
  EXPECT_EQ(tarnwick::core::protocol::frame_to_text(encoded.data(), encoded.size()),
            tarnwick::core::protocol::header_to_text(header));

  // Bytes 6 and 7 are printed as vbucket for a request and as status for a response. Here 0x0203
  // gives 2 * 256 + 3 = 515.
  raw_frame request{ 0x80, 0x00, 0x00, 0x0203, 1 };
  request.key = from_text("k");
  const auto req = request.encode();
  EXPECT_EQ(
    fmt::format("{}", tarnwick::core::protocol::printable_frame{ req }),
    "{magic=0x80, opcode=0x0, fextlen=0, keylen=1, extlen=0, datatype=0, vbucket=515, bodylen=1, opaque=1, cas=0}");
  const auto shorter = from_hex("80 01 02");
  // With fewer than 24 bytes there is no header to describe, so the text is a plain hex dump with
  // a space before each byte.
  EXPECT_EQ(tarnwick::core::protocol::frame_to_text(shorter.data(), shorter.size()), " 80 01 02");
}
} // namespace

// Bodies just below, at and above the size kept inside the message, plain and decompressed,
// taken into one reused message and into fresh ones: each holds exactly its frame's bytes.
TEST(McbpParser, BodiesEitherSideOfTheInlineSize)
{
  constexpr std::size_t inline_size = tarnwick::core::io::frame_body::inline_capacity;
  std::vector<bytes> expected;
  bytes stream;
  std::uint32_t opaque = 0;
  // The sizes are those of whole bodies: the key takes one byte and the value size - 1. Going from
  // large to 4 and back to large makes the reused message switch its storage in both directions.
  for (const std::size_t size : { inline_size - 1, inline_size, inline_size + 1, std::size_t{ 4 }, inline_size + 1 }) {
    raw_frame plain{ 0x81, 0x00, 0x00, 0, ++opaque };
    plain.key = from_text("k");
    plain.value = noise(size - 1);
    expected.push_back(concat({ plain.key, plain.value }));
    const auto frame = plain.encode();
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  for (const std::size_t size : { inline_size, inline_size + 1, std::size_t{ 300 }, std::size_t{ 8 } }) {
    // a repetitive value compresses below the inline size whatever it expands to
    raw_frame compressed{ 0x81, 0x00, 0x02, 0, ++opaque };
    compressed.key = from_text("k");
    compressed.value = compress(bytes(size - 1, std::byte{ 'z' }));
    expected.push_back(concat({ compressed.key, bytes(size - 1, std::byte{ 'z' }) }));
    const auto frame = compressed.encode();
    stream.insert(stream.end(), frame.begin(), frame.end());
  }

  mcbp_parser reusing;
  reusing.feed(stream);
  // One message takes all the frames in turn, so bytes or a length left over from a longer body
  // would show in the next, shorter one.
  mcbp_message reused;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(reusing.next(reused), result::ok) << i;
    EXPECT_EQ(reused.body, expected[i]) << i;
    EXPECT_EQ(reused.body.size(), expected[i].size()) << i;
  }
  EXPECT_EQ(reusing.next(reused), result::need_data);

  mcbp_parser parser;
  // Cuts inside the first frame's body, about halfway through. That frame has to be put together
  // from two pieces, while the others arrive whole in the second.
  const auto out = parse_pieces(parser, stream, { 24 + inline_size / 2 });
  ASSERT_FALSE(out.failed);
  ASSERT_EQ(out.frames.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(out.frames[i].body, expected[i]) << i;
  }
}
