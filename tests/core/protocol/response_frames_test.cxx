/*
 * Checks how raw response bytes become a client_response and what that response hands to its body
 * type. The tests fill a raw_frame, turn it into a message with message_of and construct the
 * response, which validates the frame and runs the body's parse during construction. probe_body
 * copies out what parse was shown, while unreachable_body fails the test if parse runs at all.
 * Further tests cover the server duration, the JSON error info with its text form, and the bodies
 * for select_bucket and get_collection_id.
 */
#include "core/error_codes.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_get_collection_id.hxx"
#include "core/protocol/cmd_hello.hxx"
#include "core/protocol/cmd_select_bucket.hxx"
#include "core/protocol/frame_info_utils.hxx"
#include "tests/support/mcbp_frame_builder.hxx"
#include "tests/support/mcbp_message_of.hxx"

#include <gtest/gtest.h>

#include <cmath>
#include <system_error>

#include <fmt/format.h>

namespace {
using namespace tarnwick::core::protocol;
using tarnwick::core::io::mcbp_message;
using tarnwick::test::bytes;
using tarnwick::test::from_hex;
using tarnwick::test::from_text;
using tarnwick::test::message_of;
using tarnwick::test::raw_frame;

// Records what parse was called with.
struct probe_body
{
  static constexpr client_opcode opcode{ client_opcode::get };
  // What parse returns. After false the response goes on to look for JSON error info in the value;
  // a body that returns true suppresses that search, as the "body parsed it" case shows.
  bool result{ false };
  // These starting values are ones that no frame here produces, so a field that still holds one
  // shows that parse did not run. Zero would not do, because it is the proper size of an absent
  // part.
  std::uint8_t framing_extras_size{ 0xff };
  std::uint16_t key_size{ 0xffff };
  std::uint8_t extras_size{ 0xff };
  bytes seen{};
  double server_duration{ -1 };

  bool parse(const response_frame& frame)
  {
    framing_extras_size = static_cast<std::uint8_t>(frame.framing_extras.size());
    key_size = static_cast<std::uint16_t>(frame.key.size());
    extras_size = static_cast<std::uint8_t>(frame.extras.size());
    seen.assign(frame.value.begin(), frame.value.end());
    server_duration = frame.info.server_duration_us;
    return result;
  }
};

TEST(ResponseFrames, HeaderFieldsOfBothLayouts)
{
  // The initialisers are magic, opcode, datatype, status, opaque and CAS. Opaque and CAS consist
  // of distinct bytes, so a wrong offset or byte order changes the value.
  raw_frame plain{ 0x81, 0x00, 0x01, 0x0001, 0xa1b2c3d4, 0x1122334455667788 };
  plain.extras = from_hex("01 02 03 04");
  plain.key = from_text("key");
  plain.value = from_text("value");
  client_response<probe_body> a(message_of(plain));
  EXPECT_EQ(a.magic(), magic::client_response);
  EXPECT_EQ(a.opcode(), client_opcode::get);
  EXPECT_EQ(a.status(), key_value_status_code::not_found);
  EXPECT_EQ(a.datatype(), 0x01);
  EXPECT_EQ(a.opaque(), 0xa1b2c3d4U);
  EXPECT_EQ(a.cas(), 0x1122334455667788U);
  EXPECT_EQ(a.body().framing_extras_size, 0);
  EXPECT_EQ(a.body().key_size, 3);
  EXPECT_EQ(a.body().extras_size, 4);
  // data() spans the whole body and not just the value: 4 bytes of extras, 3 of key and 5 of value
  // make 12.
  EXPECT_EQ(a.data().size(), 12U);

  // With magic 0x18 the two key length bytes of the header become a framing extras length and a
  // one-byte key length.
  raw_frame alt{ 0x18, 0x00 };
  alt.framing_extras = from_hex("00 00 11");
  alt.value = from_hex("aa bb");
  client_response<probe_body> b(message_of(alt));
  EXPECT_EQ(b.magic(), magic::alt_client_response);
  EXPECT_EQ(b.body().framing_extras_size, 3);
  EXPECT_EQ(b.body().key_size, 0);
  EXPECT_EQ(b.data(), from_hex("00 00 11 aa bb"));
}

TEST(ResponseFrames, DefaultResponse)
{
  // No message was decoded, so the opcode is invalid and not the one probe_body declares.
  const client_response<probe_body> r;
  EXPECT_EQ(r.magic(), magic::client_response);
  EXPECT_EQ(r.opcode(), client_opcode::invalid);
  EXPECT_EQ(r.opaque(), 0U);
  EXPECT_EQ(r.cas(), 0U);
  EXPECT_FALSE(r.error_info().has_value());
}

// A body for frames that must be refused before any body is given a view of them.
struct unreachable_body
{
  static constexpr client_opcode opcode{ client_opcode::get };

  bool parse(const response_frame& /* frame */)
  {
    ADD_FAILURE() << "a refused frame reached its body";
    return false;
  }
};

// The refusal has to be a std::system_error with protocol_error. An exception of another type is
// not caught here and fails the test through the framework.
TEST(ResponseFrames, RefusedFrames)
{
  struct refusal_case
  {
    const char* name;
    raw_frame frame;
  };
  raw_frame key_too_long{ 0x81, 0x00 };
  key_too_long.key = from_text("ab");
  // Overrides the length that follows from the key: the header claims 3 key bytes while the body
  // holds 2.
  key_too_long.key_length = 3;
  raw_frame body_too_short{ 0x81, 0x00 };
  body_too_short.value = from_text("abc");
  body_too_short.body_length = 10;
  // the frame holds every byte, but the header announces a body shorter than its parts
  const auto announcing = [](std::uint8_t magic, const char* framing_extras, const char* extras, const char* key) {
    raw_frame frame{ magic, 0x00 };
    frame.framing_extras = from_hex(framing_extras);
    frame.extras = from_hex(extras);
    frame.key = from_text(key);
    // Two bytes are too few for the cases below: 4 of extras, 3 of key, 3 of framing extras, or 1
    // of framing extras plus 2 of key. In the last one each part fits by itself, so only the sum
    // shows the overrun.
    frame.body_length = 2;
    return frame;
  };
  const refusal_case cases[] = {
    { "request magic", raw_frame{ 0x80, 0x00 } },
    { "alt request magic", raw_frame{ 0x08, 0x00 } },
    { "server request magic", raw_frame{ 0x82, 0x00 } },
    { "garbage magic", raw_frame{ 0x00, 0x00 } },
    { "other opcode", raw_frame{ 0x81, 0x01 } },
    { "prefix beyond body", key_too_long },
    { "body shorter than announced", body_too_short },
    { "extras beyond announced body", announcing(0x81, "", "01 02 03 04", "") },
    { "key beyond announced body", announcing(0x81, "", "", "abc") },
    { "framing extras beyond announced body", announcing(0x18, "02 00 64", "", "") },
    { "framing extras and key beyond announced body", announcing(0x18, "02", "", "ab") },
  };
  for (const auto& c : cases) {
    try {
      client_response<unreachable_body> r(message_of(c.frame));
      ADD_FAILURE() << c.name << ": decoded";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), tarnwick::errc::network::protocol_error) << c.name;
    }
  }
}

TEST(ResponseFrames, ServerDuration)
{
  struct duration_case
  {
    const char* name;
    std::uint8_t magic;
    const char* framing_extras;
    double expected;
  };
  // The duration travels as a 16-bit number n and stands for n^1.74 / 2 microseconds, so 0x0064
  // (100) gives about 1509.98 and 1 gives 0.5.
  const double d100 = std::pow(100.0, 1.74) / 2;
  const double d1 = std::pow(1.0, 1.74) / 2;
  // The first byte of an entry holds the id in its high four bits and the length in its low four.
  // 02 00 64 is therefore id 0 with two bytes, 12 is id 1, and 11 01 is a one-byte entry to step
  // over. An entry cut short yields 0 and does not make the frame invalid.
  const duration_case cases[] = {
    { "entry 0x02", 0x18, "02 00 64", d100 },
    { "other id", 0x18, "12 00 64", 0 },
    { "after another entry", 0x18, "11 01 02 00 64", d100 },
    { "truncated entry", 0x18, "02 00", 0 },
    { "plain magic", 0x81, "", 0 },
  };
  for (const auto& c : cases) {
    raw_frame frame{ c.magic, 0x00 };
    frame.framing_extras = from_hex(c.framing_extras);
    // This byte directly follows the framing extras, so a decoder that ran past the truncated
    // entry would take "v" as its second byte and report a duration other than 0.
    frame.value = from_text("v");
    EXPECT_DOUBLE_EQ(parse_server_duration(message_of(frame)), c.expected) << c.name;
    client_response<probe_body> r(message_of(frame));
    EXPECT_DOUBLE_EQ(r.info().server_duration_us, c.expected) << c.name;
    EXPECT_DOUBLE_EQ(r.body().server_duration, c.expected) << c.name;
  }
  EXPECT_NEAR(d100, 1509.98, 0.01);

  // the response keeps the last matching entry, parse_server_duration the first
  raw_frame twice{ 0x18, 0x00 };
  twice.framing_extras = from_hex("02 00 64 02 00 01");
  EXPECT_DOUBLE_EQ(parse_server_duration(message_of(twice)), d100);
  client_response<probe_body> r(message_of(twice));
  EXPECT_DOUBLE_EQ(r.info().server_duration_us, d1);
}

TEST(ResponseFrames, ExtendedErrorInfo)
{
  struct error_case
  {
    const char* name;
    std::uint16_t status;
    std::uint8_t datatype;
    bool parsed;
    std::string value;
    const char* expected; // nullptr: no error info
  };
  // Error info needs a failed status, the JSON bit 0x01 in the datatype, a parse that returned
  // false and an object under "error". A ref that is not a string, such as 7, is left out. An
  // empty "error" object still yields an info that prints as nothing, so "" and nullptr are
  // different expectations.
  const error_case cases[] = {
    { "ref and context", 0x01, 0x01, false, R"({"error":{"ref":"r1","context":"c1"}})", R"((ref: "r1", ctx: "c1"))" },
    { "ref only", 0x01, 0x01, false, R"({"error":{"ref":"r1"}})", R"((ref: "r1"))" },
    { "context only", 0x01, 0x01, false, R"({"error":{"context":"c1","ref":7}})", R"((ctx: "c1"))" },
    { "empty object", 0x01, 0x01, false, R"({"error":{}})", "" },
    { "without json bit", 0x01, 0x00, false, R"({"error":{"ref":"r1"}})", nullptr },
    { "success", 0x00, 0x01, false, R"({"error":{"ref":"r1"}})", nullptr },
    { "body parsed it", 0x01, 0x01, true, R"({"error":{"ref":"r1"}})", nullptr },
    { "not json", 0x01, 0x01, false, "{", nullptr },
    { "not an object", 0x01, 0x01, false, "[1]", nullptr },
    { "error not an object", 0x01, 0x01, false, R"({"error":"x"})", nullptr },
    { "no error member", 0x01, 0x01, false, R"({"ref":"r1"})", nullptr },
  };
  for (const auto& c : cases) {
    raw_frame frame{ 0x81, 0x00, c.datatype, c.status };
    // Extras and key stand before the value, so the JSON is found only if these five bytes are
    // skipped.
    frame.extras = from_hex("00 00 00 00");
    frame.key = from_text("k");
    frame.value = from_text(c.value);
    probe_body body;
    auto msg = message_of(frame);
    client_response<probe_body> r;
    if (c.parsed) {
      // a body that reads the reply itself: give it a parse that returns true
      struct reading_body : probe_body
      {
        // This hides the inherited parse and does not override it. It gets called because the
        // response is instantiated with reading_body itself, which takes its opcode from
        // probe_body.
        bool parse(const response_frame& frame)
        {
          probe_body::parse(frame);
          return true;
        }
      };
      client_response<reading_body> read(std::move(msg));
      EXPECT_FALSE(read.error_info().has_value()) << c.name;
      // msg has been moved from, so this case must not go on to the construction below.
      continue;
    }
    r = client_response<probe_body>(std::move(msg));
    if (c.expected == nullptr) {
      EXPECT_FALSE(r.error_info().has_value()) << c.name;
      EXPECT_EQ(r.error_message().find("error="), std::string::npos) << c.name;
    } else {
      // The next line dereferences the optional, so the test has to stop here when it is empty.
      ASSERT_TRUE(r.error_info().has_value()) << c.name;
      EXPECT_EQ(fmt::format("{}", *r.error_info()), c.expected) << c.name;
    }
  }
}

TEST(ResponseFrames, ErrorMessage)
{
  raw_frame frame{ 0x81, 0x89, 0x01, 0x24 };
  frame.value = from_text(R"({"error":{"ref":"abc","context":"no access"}})");
  client_response<select_bucket_response_body> r(message_of(frame));
  EXPECT_EQ(
    r.error_message(),
    R"(magic=client_response (0x81), opcode=select_bucket (0x89), status=no_access (0x24), error=(ref: "abc", ctx: "no access"))");
  // Without the JSON bit there is no error info, and the text ends after the status.
  raw_frame plain{ 0x18, 0x89, 0x00, 0x20 };
  client_response<select_bucket_response_body> s(message_of(plain));
  EXPECT_EQ(s.error_message(),
            "magic=alt_client_response (0x18), opcode=select_bucket (0x89), status=auth_error (0x20)");
}

TEST(ResponseFrames, CollectionId)
{
  struct collection_case
  {
    const char* name;
    std::uint16_t status;
    const char* extras;
    bool ok;
    std::uint64_t manifest;
    std::uint32_t collection;
  };
  // The extras are an 8-byte manifest id and a 4-byte collection id, both big-endian. With only 8
  // bytes the manifest could be read as 7, yet both ids must stay 0, as they do for a failed
  // status with complete extras. The large values set the top bit, which exposes narrowing or sign
  // extension.
  const collection_case cases[] = {
    { "success", 0x00, "00 00 00 00 00 00 00 07 00 00 00 08", true, 7, 8 },
    { "large values", 0x00, "ff 00 00 00 00 00 00 01 80 00 00 02", true, 0xff00000000000001, 0x80000002 },
    { "8 bytes of extras", 0x00, "00 00 00 00 00 00 00 07", false, 0, 0 },
    { "unknown collection", 0x88, "00 00 00 00 00 00 00 07 00 00 00 08", false, 0, 0 },
  };
  for (const auto& c : cases) {
    raw_frame frame{ 0x81, 0xbb, 0x00, c.status };
    frame.extras = from_hex(c.extras);
    client_response<get_collection_id_response_body> r(message_of(frame));
    EXPECT_EQ(r.body().manifest_uid(), c.manifest) << c.name;
    EXPECT_EQ(r.body().collection_uid(), c.collection) << c.name;
  }
}
} // namespace
