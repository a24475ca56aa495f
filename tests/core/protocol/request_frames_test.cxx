/*
 * Encodes protocol requests and compares the resulting bytes with hand-written hex, so a change in
 * the wire layout shows up as a failing test. The bootstrap bodies go through one helper with
 * compression off, while a local body with four settable parts exercises the header fields, the
 * length limits and the compression rule. Compression expectations are computed by running snappy
 * on the same value, not from fixed sizes. Compile-time assertions pin which body shapes the
 * request and response traits accept. The last test checks the framing-extras entries on their
 * own, without a request around them.
 */
#include "core/error_codes.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/cmd_get_cluster_config.hxx"
#include "core/protocol/cmd_get_collection_id.hxx"
#include "core/protocol/cmd_get_error_map.hxx"
#include "core/protocol/cmd_hello.hxx"
#include "core/protocol/cmd_noop.hxx"
#include "core/protocol/cmd_sasl_auth.hxx"
#include "core/protocol/cmd_sasl_list_mechs.hxx"
#include "core/protocol/cmd_sasl_step.hxx"
#include "core/protocol/cmd_select_bucket.hxx"
#include "core/protocol/frame_info_utils.hxx"
#include "core/protocol/response_frame.hxx"
#include "tests/support/mcbp_frame_builder.hxx"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <system_error>

#include <snappy.h>

namespace {
using namespace tarnwick::core::protocol;
using tarnwick::test::bytes;
using tarnwick::test::concat;
using tarnwick::test::from_hex;
using tarnwick::test::from_text;
using tarnwick::test::to_hex;

// Builds a request for Body, sets the opaque, lets the optional callback fill the body and returns
// the encoded frame. An empty callback is skipped, since calling an empty std::function would
// throw.
template<typename Body>
bytes
encode(std::uint32_t opaque, const std::function<void(Body&)>& fill = {})
{
  client_request<Body> request;
  request.opaque(opaque);
  if (fill) {
    fill(request.body());
  }
  // Compression is switched off so that the result depends only on the layout, whatever the length
  // of the value.
  return request.encode_request_packet(false);
}

// Every bootstrap request: a plain 24-byte header (magic 0x80, partition 0, CAS 0, datatype 0)
// followed by key and value.
TEST(RequestFrames, BootstrapBodyLayouts)
{
  struct layout_case
  {
    const char* name;
    // Filled while the table is being initialised, so every request is already encoded before the
    // first comparison runs.
    bytes encoded;
    const char* expected;
  };
  const layout_case cases[] = {
    { "get_error_map v2",
      encode<get_error_map_request_body>(0x01020304, [](auto& b) { b.version(2); }),
      "80 fe 00 00 00 00 00 00 00 00 00 02 01 02 03 04 00 00 00 00 00 00 00 00 00 02" },
    { "get_error_map v0x0102",
      encode<get_error_map_request_body>(7, [](auto& b) { b.version(0x0102); }),
      "80 fe 00 00 00 00 00 00 00 00 00 02 00 00 00 07 00 00 00 00 00 00 00 00 01 02" },
    { "get_cluster_config",
      encode<get_cluster_config_request_body>(9),
      "80 b5 00 00 00 00 00 00 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00 00" },
    { "sasl_list_mechs",
      encode<sasl_list_mechs_request_body>(0xffffffff),
      "80 20 00 00 00 00 00 00 00 00 00 00 ff ff ff ff 00 00 00 00 00 00 00 00" },
    { "noop",
      encode<mcbp_noop_request_body>(1),
      "80 0a 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00" },
    { "hello",
      encode<hello_request_body>(2,
                                 [](auto& b) {
                                   // The agent becomes the key and the features the value: key
                                   // length 2, then two 16-bit ids (00 03 00 06), giving a body
                                   // length of 2 + 4 = 6.
                                   b.user_agent("ua");
                                   b.features({ hello_feature::tcp_nodelay, hello_feature::xattr });
                                 }),
      "80 1f 00 02 00 00 00 00 00 00 00 06 00 00 00 02 00 00 00 00 00 00 00 00 75 61 00 03 00 06" },
    { "hello without features",
      encode<hello_request_body>(2, [](auto& b) { b.user_agent("u"); }),
      "80 1f 00 01 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 00 00 00 00 00 75" },
    { "select_bucket",
      encode<select_bucket_request_body>(3, [](auto& b) { b.bucket_name("tundra"); }),
      "80 89 00 06 00 00 00 00 00 00 00 06 00 00 00 03 00 00 00 00 00 00 00 00 74 75 6e 64 72 61" },
    { "sasl_auth",
      encode<sasl_auth_request_body>(4,
                                     [](auto& b) {
                                       b.mechanism("PLAIN");
                                       // The length is given explicitly because the text contains
                                       // NUL bytes; built from the bare literal, the view would
                                       // end before its first character. Key 5 plus value 4 gives
                                       // the body length 9.
                                       b.sasl_data(std::string_view{ "\0u\0p", 4 });
                                     }),
      "80 21 00 05 00 00 00 00 00 00 00 09 00 00 00 04 00 00 00 00 00 00 00 00 50 4c 41 49 4e 00 75 00 70" },
    { "sasl_step",
      encode<sasl_step_request_body>(5,
                                     [](auto& b) {
                                       b.mechanism("SCRAM-SHA1");
                                       // The mechanism is the 10-byte key (00 0a) and the data the
                                       // 3-byte value, so the body length is 13, or 0d.
                                       b.sasl_data("c=x");
                                     }),
      "80 22 00 0a 00 00 00 00 00 00 00 0d 00 00 00 05 00 00 00 00 00 00 00 00 "
      "53 43 52 41 4d 2d 53 48 41 31 63 3d 78" },
    { "get_collection_uid",
      encode<get_collection_id_request_body>(6, [](auto& b) { b.collection_path("s.c"); }),
      "80 bb 00 00 00 00 00 00 00 00 00 03 00 00 00 06 00 00 00 00 00 00 00 00 73 2e 63" },
  };
  // The expected text is parsed and printed again so both sides have the same hex formatting, and
  // a mismatch prints as readable bytes.
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(c.encoded), to_hex(from_hex(c.expected))) << c.name;
  }
}

// Uses a long agent and twenty features so that the total body length needs more than one byte,
// and checks that the ids are written in the order given, not sorted: 00 10 comes before 00 0f.
TEST(RequestFrames, HelloValueCarriesEveryFeatureInOrder)
{
  const std::vector<hello_feature> features{
    hello_feature::tcp_nodelay,
    hello_feature::xattr,
    hello_feature::xerror,
    hello_feature::select_bucket,
    hello_feature::json,
    hello_feature::duplex,
    hello_feature::alt_request_support,
    hello_feature::tracing,
    hello_feature::sync_replication,
    hello_feature::vattr,
    hello_feature::collections,
    hello_feature::subdoc_create_as_deleted,
    hello_feature::preserve_ttl,
    hello_feature::subdoc_replica_read,
    hello_feature::subdoc_binary_xattr,
    hello_feature::unordered_execution,
    hello_feature::clustermap_change_notification,
    hello_feature::deduplicate_not_my_vbucket_clustermap,
    hello_feature::snappy,
    hello_feature::mutation_seqno,
  };
  const std::string agent(250, 'a');
  const auto encoded = encode<hello_request_body>(1, [&](auto& b) {
    b.user_agent(agent);
    b.features(features);
  });
  // 24 header bytes, 250 for the agent and 20 features of 2 bytes each.
  ASSERT_EQ(encoded.size(), 24 + 250 + 40);
  EXPECT_EQ(to_hex(bytes(encoded.begin() + 2, encoded.begin() + 4)), "00 fa");
  // The total body length is 250 + 40 = 290, which is 0x0122 in big-endian order.
  EXPECT_EQ(to_hex(bytes(encoded.begin() + 8, encoded.begin() + 12)), "00 00 01 22");
  EXPECT_EQ(to_hex(bytes(encoded.begin() + 24 + 250, encoded.end())),
            "00 03 00 06 00 07 00 08 00 0b 00 0c 00 10 00 0f 00 11 00 15 00 12 00 17 00 14 00 1c 00 21 00 0e 00 0d "
            "00 1e 00 0a 00 04");
}

// A body with all four parts, so the layout of every field of the header shows.
struct test_body
{
  static constexpr client_opcode opcode{ client_opcode::upsert };
  bytes framing_extras_{};
  bytes extras_{};
  bytes key_{};
  bytes value_{};

  // The parts are listed in the order in which they follow the header on the wire: framing extras,
  // extras, key, value.
  [[nodiscard]] request_body_parts prepare() const { return { framing_extras_, extras_, key_, value_ }; }
};

// The seven-argument parse and the size-reporting accessors of earlier bodies do not meet the
// contracts; every body of the bootstrap does.
struct accessor_body
{
  static constexpr client_opcode opcode{ client_opcode::get };
  [[nodiscard]] const bytes& key() const;
  [[nodiscard]] std::size_t size() const;
};
// The trait is evaluated at compile time only, so the member functions above need declarations but
// no definitions.
static_assert(!is_request_body_v<accessor_body>);
static_assert(is_request_body_v<test_body>);
static_assert(is_request_body_v<hello_request_body> && is_request_body_v<get_error_map_request_body> &&
              is_request_body_v<sasl_auth_request_body> && is_request_body_v<select_bucket_request_body>);

// Offers an opcode and a parse with the longer parameter list, and must be rejected by the
// response trait: a body that still has this signature is then caught at compile time.
struct seven_argument_body
{
  static constexpr client_opcode opcode{ client_opcode::get };
  bool parse(key_value_status_code,
             const tarnwick::core::io::header_buffer&,
             std::uint8_t,
             std::uint16_t,
             std::uint8_t,
             const tarnwick::core::io::frame_body&,
             const response_info&);
};
static_assert(!is_response_body_v<seven_argument_body>);
static_assert(is_response_body_v<hello_response_body> && is_response_body_v<get_cluster_config_response_body> &&
              is_response_body_v<sasl_step_response_body> && is_response_body_v<get_collection_id_response_body>);

// Inherits the four parts and prepare(), but its own opcode hides the inherited one, so the same
// data can be encoded as an append instead of an upsert.
struct append_body : test_body
{
  static constexpr client_opcode opcode{ client_opcode::append };
};

TEST(RequestFrames, HeaderFieldsAndFramingExtras)
{
  // The bytes within the opaque, partition and CAS differ from each other, so a wrong byte order
  // or a misplaced field changes the expected hex.
  client_request<test_body> request;
  request.opaque(0xdeadbeef);
  request.partition(0x0102);
  request.cas(0x0102030405060708);
  request.datatype(0x01);
  request.body().extras_ = from_hex("aa bb");
  request.body().key_ = from_text("key");
  request.body().value_ = from_text("v");
  EXPECT_EQ(request.opaque(), 0xdeadbeef);
  // The body length is 2 + 3 + 1 = 6. Compression is allowed here, but a one-byte value is too
  // short for it, so the datatype byte stays at 01.
  EXPECT_EQ(to_hex(request.encode_request_packet(true)),
            "80 01 00 03 02 01 01 02 00 00 00 06 de ad be ef 01 02 03 04 05 06 07 08 aa bb 6b 65 79 76");
  EXPECT_EQ(request.magic(), magic::client_request);

  // Framing extras switch the magic to 08 and split the two key-length bytes: 00 03 becomes 02 for
  // the framing extras and 03 for the key. They are written ahead of the extras and raise the body
  // length to 8.
  request.body().framing_extras_ = from_hex("50 00");
  EXPECT_EQ(to_hex(request.encode_request_packet(true)),
            "08 01 02 03 02 01 01 02 00 00 00 08 de ad be ef 01 02 03 04 05 06 07 08 50 00 aa bb 6b 65 79 76");
  EXPECT_EQ(request.magic(), magic::alt_client_request);
}

// The header's length fields bound each part; a body that does not fit is not written at all,
// rather than sent with lengths that disagree with its bytes.
TEST(RequestFrames, BodiesThatDoNotFitTheHeaderAreNotWritten)
{
  // One combination of part sizes and whether the header can describe it. The key limit depends on
  // the framing extras: 65535 bytes without them, 255 with them, because one of the two length
  // bytes is then taken.
  struct fit_case
  {
    const char* name;
    std::size_t framing_extras;
    std::size_t extras;
    std::size_t key;
    bool fits;
  };
  const fit_case cases[] = {
    { "key of 65535 bytes", 0, 0, 65535, true },
    { "key of 65536 bytes", 0, 0, 65536, false },
    { "key of 255 bytes beside framing extras", 2, 0, 255, true },
    { "key of 256 bytes beside framing extras", 2, 0, 256, false },
    { "extras of 255 bytes", 0, 255, 1, true },
    { "extras of 256 bytes", 0, 256, 1, false },
    { "framing extras of 255 bytes", 255, 0, 1, true },
    { "framing extras of 256 bytes", 256, 0, 1, false },
  };
  for (const auto& c : cases) {
    client_request<test_body> request;
    request.body().framing_extras_ = bytes(c.framing_extras, std::byte{ 0x50 });
    request.body().extras_ = bytes(c.extras, std::byte{ 0xee });
    request.body().key_ = bytes(c.key, std::byte{ 'k' });
    request.body().value_ = from_text("value");
    // Bytes already in the buffer show both outcomes: a failed encode must leave them as they
    // were, and a successful one must append after them.
    bytes buffer = from_hex("aa bb");
    const auto ec = request.encode_request_packet(buffer, false);
    if (!c.fits) {
      EXPECT_EQ(ec, tarnwick::errc::common::invalid_argument) << c.name;
      EXPECT_EQ(buffer, from_hex("aa bb")) << c.name;
      // The overload that returns the frame has no error code to hand back, so the same failure
      // arrives as an exception.
      EXPECT_THROW((void)request.encode_request_packet(), std::system_error) << c.name;
      continue;
    }
    ASSERT_FALSE(ec) << c.name;
    // The final 5 is the length of "value", which every case carries.
    const std::size_t body = c.framing_extras + c.extras + c.key + 5;
    ASSERT_EQ(buffer.size(), 2 + 24 + body) << c.name;
    // Skips the two bytes that were in the buffer beforehand, so the indexes below are offsets
    // within the header.
    const auto* h = buffer.data() + 2;
    // Widening to size_t before shifting lets the length bytes be combined without overflowing a
    // narrower type.
    const auto byte_at = [h](std::size_t i) { return std::to_integer<std::size_t>(h[i]); };
    if (c.framing_extras != 0) {
      EXPECT_EQ(byte_at(0), 0x08U) << c.name;
      EXPECT_EQ(byte_at(2), c.framing_extras) << c.name;
      EXPECT_EQ(byte_at(3), c.key) << c.name;
    } else {
      EXPECT_EQ((byte_at(2) << 8U) | byte_at(3), c.key) << c.name;
    }
    EXPECT_EQ(byte_at(4), c.extras) << c.name;
    // The 65535-byte key gives a body of 65540, or 00 01 00 04, so this case also reaches the
    // upper half of the length field.
    EXPECT_EQ((byte_at(8) << 24U) | (byte_at(9) << 16U) | (byte_at(10) << 8U) | byte_at(11), body) << c.name;
    EXPECT_EQ(bytes(buffer.end() - 5, buffer.end()), from_text("value")) << c.name;
  }
}

bytes
repeated(std::size_t size, char c)
{
  return bytes(size, static_cast<std::byte>(c));
}

// Produces data that hardly compresses yet is the same on every run: the output of mt19937 is
// fixed by the standard for a given seed, and masking avoids the distributions, whose results vary
// between libraries.
bytes
random_bytes(std::size_t size, std::uint32_t seed)
{
  std::mt19937 gen(seed);
  bytes out(size);
  for (auto& b : out) {
    b = static_cast<std::byte>(gen() & 0xffU);
  }
  return out;
}

// Gives the size snappy really produces for a value, which the compression test uses to work out
// what the encoder should have decided.
std::size_t
snappy_size(const bytes& value)
{
  std::string compressed;
  snappy::Compress(reinterpret_cast<const char*>(value.data()), value.size(), &compressed);
  return compressed.size();
}

// `prefix` random bytes followed by a run of one byte: the longer the run, the better it compresses.
bytes
mixed(std::size_t prefix, std::size_t run)
{
  // The seed is fixed, so a longer prefix starts with the same bytes as a shorter one and only the
  // random share of the value changes.
  auto out = random_bytes(prefix, 42);
  const auto tail = repeated(run, 'x');
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Sent compressed exactly when the value is longer than 32 bytes and the compressed size is
// below 83% of it; the ratio is taken from snappy's real output here.
TEST(RequestFrames, CompressionRule)
{
  struct compression_case
  {
    const char* name;
    bytes value;
    bool try_to_compress;
  };
  // The 32 and 33 byte entries sit on either side of the length limit: both are highly repetitive,
  // but only the second is long enough to be considered.
  std::vector<compression_case> cases{
    { "32 repeated bytes", repeated(32, 'a'), true },
    { "33 repeated bytes", repeated(33, 'a'), true },
    { "33 repeated bytes, not asked", repeated(33, 'a'), false },
    { "random 1000 bytes", random_bytes(1000, 1), true },
    { "16 KiB run", repeated(16384, 'z'), true },
    // values of 1 KiB and more are appended rather than copied into a zero-filled frame
    { "random 4 KiB", random_bytes(4096, 2), true },
    { "random 4 KiB, not asked", random_bytes(4096, 3), false },
    { "16 KiB run, not asked", repeated(16384, 'z'), false },
  };
  // Moves a 200-byte value from all run to all random in steps of 10, so the cases spread over a
  // wide range of compression ratios.
  for (std::size_t prefix = 0; prefix <= 200; prefix += 10) {
    cases.push_back({ "mixed", mixed(prefix, 200 - prefix), true });
  }
  // a value whose compressed size is exactly 83% of its length: sent uncompressed
  bool found_boundary = false;
  // Only multiples of 100 are tried, because 83% of them is a whole number of bytes, such as 166
  // of 200. The pair is searched for, not hard-coded, since it depends on snappy's output.
  for (std::size_t length = 100; length <= 2000 && !found_boundary; length += 100) {
    for (std::size_t prefix = 0; prefix <= length; ++prefix) {
      auto value = mixed(prefix, length - prefix);
      // Compares in integers, so exactly 83% is recognised without rounding.
      if (snappy_size(value) * 100 == length * 83) {
        cases.push_back({ "exactly 83%", std::move(value), true });
        // The break leaves only the inner loop; this flag ends the outer one.
        found_boundary = true;
        break;
      }
    }
  }
  // Without this check the test could pass while the boundary case was missing from the table.
  ASSERT_TRUE(found_boundary);

  for (const auto& c : cases) {
    client_request<test_body> request;
    // Framing extras are present so that compression is checked together with the alternative
    // header, where the value starts after three other parts.
    request.body().framing_extras_ = from_hex("11 01");
    request.body().extras_ = from_hex("00 00 00 00");
    request.body().key_ = from_text("k");
    request.body().value_ = c.value;
    const auto encoded = request.encode_request_packet(c.try_to_compress);

    const std::size_t compressed_size = snappy_size(c.value);
    // Restates the rule independently of the encoder. The comparison is strict, and at exactly 83%
    // the division rounds to the same double as the literal 0.83, so that case stays uncompressed.
    const bool should_compress = c.try_to_compress && c.value.size() > 32 &&
                                 static_cast<double>(compressed_size) / static_cast<double>(c.value.size()) < 0.83;
    // Framing extras, extras and key come to 7 bytes and are never compressed. The 33-byte value
    // sent as it is therefore gives a body of 40 and a frame of 64 bytes.
    const std::size_t prefix = 2 + 4 + 1;
    const std::size_t body_length = prefix + (should_compress ? compressed_size : c.value.size());
    ASSERT_EQ(encoded.size(), 24 + body_length) << c.name;
    const auto announced =
      (std::to_integer<std::size_t>(encoded[8]) << 24U) | (std::to_integer<std::size_t>(encoded[9]) << 16U) |
      (std::to_integer<std::size_t>(encoded[10]) << 8U) | std::to_integer<std::size_t>(encoded[11]);
    EXPECT_EQ(announced, body_length) << c.name;
    // Bit 0x02 of the datatype byte tells the receiver that the value is compressed, so it must be
    // set exactly when the value is.
    EXPECT_EQ(std::to_integer<int>(encoded[5]) & 0x02, should_compress ? 0x02 : 0) << c.name;
    // The flag belongs to the encoded frame only. If it stuck to the request, a later encode
    // without compression would announce a compressed value.
    EXPECT_EQ(request.datatype(), 0) << c.name;
    bytes value(encoded.begin() + 24 + prefix, encoded.end());
    if (should_compress) {
      // Snappy has to restore the original bytes, which shows that the value is complete and not
      // merely of the expected size.
      std::string restored;
      ASSERT_TRUE(snappy::Uncompress(reinterpret_cast<const char*>(value.data()), value.size(), &restored));
      EXPECT_EQ(from_text(restored), c.value) << c.name;
    } else {
      EXPECT_EQ(value, c.value) << c.name;
    }

    // appended after frames already in a buffer, compressed or not: the same bytes follow them
    bytes buffer = from_hex("aa bb cc");
    // A false error code means success. Encoding twice shows that the request is unchanged by
    // encoding and that offsets are taken from the end of the buffer, not its start.
    EXPECT_FALSE(request.encode_request_packet(buffer, c.try_to_compress)) << c.name;
    EXPECT_FALSE(request.encode_request_packet(buffer, c.try_to_compress)) << c.name;
    EXPECT_EQ(buffer, concat({ from_hex("aa bb cc"), encoded, encoded })) << c.name;
  }
}

// A thousand equal bytes would easily pass the ratio rule, so a full-size frame shows that the
// opcode alone rules compression out. The append carries only a fragment of a stored value, and
// the lookup carries a path.
TEST(RequestFrames, OnlyMutationsOfWholeValuesAreCompressed)
{
  client_request<append_body> append;
  append.body().value_ = repeated(1000, 'a');
  EXPECT_EQ(append.encode_request_packet(true).size(), 24 + 1000);

  client_request<get_collection_id_request_body> lookup;
  lookup.body().collection_path(std::string(1000, 'a'));
  EXPECT_EQ(lookup.encode_request_packet(true).size(), 24 + 1000);
}

// In the expected bytes, the high half of an entry's first byte is its id and the low half its
// data length. Thus 13 01 03 84 is id 1 with three bytes: level 1 and the timeout 900 as 0x0384.
// Without a timeout the length drops to 1, and 50 is id 5 with no data.
TEST(RequestFrames, FrameInfoEntries)
{
  struct frame_case
  {
    const char* name;
    std::function<void(bytes&)> add;
    const char* expected;
  };
  const frame_case cases[] = {
    { "majority, 900 ms",
      [](bytes& f) { add_durability_frame_info(f, durability_level::majority, 900); },
      "13 01 03 84" },
    { "majority", [](bytes& f) { add_durability_frame_info(f, durability_level::majority); }, "11 01" },
    { "persist to majority, 65535 ms",
      [](bytes& f) { add_durability_frame_info(f, durability_level::persist_to_majority, 0xffff); },
      "13 03 ff ff" },
    { "preserve expiry", [](bytes& f) { add_preserve_expiry_frame_info(f); }, "50" },
    { "both appended",
      [](bytes& f) {
        // Both helpers append to the same vector, so entries follow each other in call order with
        // no separator; the length in each first byte marks where the next begins.
        add_durability_frame_info(f, durability_level::majority_and_persist_active);
        add_preserve_expiry_frame_info(f);
      },
      "11 02 50" },
  };
  for (const auto& c : cases) {
    // A fresh vector for each case, because the helpers add to whatever is already there.
    bytes frames;
    c.add(frames);
    EXPECT_EQ(to_hex(frames), c.expected) << c.name;
  }
}
} // namespace
