/*
 * Checks the text layer of SCRAM messages: escaping user names, sasl_prep, splitting a message
 * into attributes and writing a single attribute to a stream. The table tests compare exact
 * output, log lines and exception texts, so rewording a message breaks them too. Decoding reports
 * through its bool result, the map it fills and one log record, while encoding reports through
 * exceptions. In the table tests the log capture, map or stream is made anew per case, so no case
 * sees what an earlier one left behind.
 */
#include "core/sasl/sasl_prep.hxx"
#include "core/sasl/scram-sha/scram-sha.hxx"

#include "tests/support/log_capture.hxx"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

using tarnwick::core::sasl::mechanism::scram::AttributeMap;
using tarnwick::core::sasl::mechanism::scram::decodeAttributeList;
using tarnwick::core::sasl::mechanism::scram::encodeUsername;
using tarnwick::core::sasl::mechanism::scram::ScramShaBackend;

namespace {
TEST(ScramAttributes, EncodeUsernameEscapesCommaAndEquals)
{
  // An '=' is escaped even where it already looks like part of an escape, so "=2C" becomes
  // "=3D2C". The rows with commas also guard the order of replacement: turning ',' into "=2C"
  // first and escaping '=' afterwards would yield "=3D2C" for a plain comma.
  const std::pair<std::string, std::string> cases[] = {
    { "user", "user" }, { "x,y=z", "x=2Cy=3Dz" }, { "=2C", "=3D2C" }, { ",,==", "=2C=2C=3D=3D" }, { "", "" },
  };
  for (const auto& [name, encoded] : cases) {
    EXPECT_EQ(encodeUsername(name), encoded);
  }
}

TEST(ScramAttributes, SaslPrepPassesPrintableAsciiOnly)
{
  // Space (0x20) and '~' (0x7e) are the two ends of printable ASCII. The leading space and the
  // letter case come back unchanged.
  EXPECT_EQ(tarnwick::core::sasl::sasl_prep(" ~Admin!"), " ~Admin!");
  // The explicit length keeps the NUL in the string; built from the bare literal it would end
  // after "a" and be accepted. 0x7f lies just above '~' and counts as a control character, while
  // 0x80 and 0xc3 are refused as multibyte.
  const std::pair<std::string, std::string> cases[] = {
    { "a\tb", "sasl_prep: control characters is not allowed" },
    { std::string("a\0b", 3), "sasl_prep: control characters is not allowed" },
    { "a\x7f", "sasl_prep: control characters is not allowed" },
    { "\xc3\xa9", "sasl_prep: Multibyte UTF-8 is not implemented yet" },
    // Scanned in order: the first offending byte decides.
    { "\x80\t", "sasl_prep: Multibyte UTF-8 is not implemented yet" },
    { "\t\x80", "sasl_prep: control characters is not allowed" },
  };
  for (const auto& [text, message] : cases) {
    try {
      static_cast<void>(tarnwick::core::sasl::sasl_prep(text));
      // FAIL() returns from the test function, so the rows after a wrongly accepted one do not
      // run.
      FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

struct decode_case
{
  std::string list;
  bool ok;
  // For a failure, the attributes decoded before the offending one: they stay in the map.
  AttributeMap expected;
  std::string line; // the trace line of a success, the error line of a failure
};

TEST(ScramAttributes, DecodeAttributeList)
{
  // The reported offset is where the offending attribute starts: in "r=a,s" the first attribute
  // and its comma fill bytes 0 to 3, so the failure is at byte 4. Only the first '=' splits key
  // from value, so "v=a=b" gives "a=b". A trailing comma is accepted, but an empty attribute
  // between two commas is not. Keys are logged in map order, hence i, r, s for a message that
  // sends r, s, i.
  const decode_case cases[] = {
    { "", true, {}, "decoded attribute list of 0 bytes: []" },
    { "r=abc,s=QQ==,i=4096",
      true,
      { { 'i', "4096" }, { 'r', "abc" }, { 's', "QQ==" } },
      "decoded attribute list of 19 bytes: [i (4 bytes), r (3 bytes), s (4 bytes)]" },
    { "r=a,", true, { { 'r', "a" } }, "decoded attribute list of 4 bytes: [r (1 byte)]" },
    { "r=,s=", true, { { 'r', "" }, { 's', "" } }, "decoded attribute list of 5 bytes: [r (0 bytes), s (0 bytes)]" },
    { "v=a=b", true, { { 'v', "a=b" } }, "decoded attribute list of 5 bytes: [v (3 bytes)]" },
    { "abc", false, {}, "decode attribute list of 3 bytes failed at byte 0: no '=' (decoded: [])" },
    { "rr=x", false, {}, "decode attribute list of 4 bytes failed at byte 0: no key is multichar (decoded: [])" },
    { "=x", false, {}, "decode attribute list of 2 bytes failed at byte 0: no key is multichar (decoded: [])" },
    { "r=a,,s=b",
      false,
      { { 'r', "a" } },
      "decode attribute list of 8 bytes failed at byte 4: no key is multichar (decoded: [r (1 byte)])" },
    { "r=a,r=b",
      false,
      { { 'r', "a" } },
      "decode attribute list of 7 bytes failed at byte 4: key [r] is multichar (decoded: [r (1 byte)])" },
    { "r=a,s",
      false,
      { { 'r', "a" } },
      "decode attribute list of 5 bytes failed at byte 4: no '=' (decoded: [r (1 byte)])" },
    // a key that is no printable character is named by its code
    { std::string("\x01=a,\x01=b", 7),
      false,
      { { '\x01', "a" } },
      "decode attribute list of 7 bytes failed at byte 4: key [0x01] is multichar (decoded: [0x01 (1 byte)])" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    tarnwick::test::log_capture logs;
    AttributeMap attributes;
    EXPECT_EQ(decodeAttributeList(c.list, attributes), c.ok);
    EXPECT_EQ(attributes, c.expected);
    const auto errors = logs.at(tarnwick::core::logger::level::err);
    const auto traces = logs.at(tarnwick::core::logger::level::trace);
    // Comparing the whole vector also proves that the call logged exactly one record at this
    // level; the check after it rules out a record at the opposite level.
    EXPECT_EQ(c.ok ? traces : errors, std::vector<std::string>{ c.line });
    EXPECT_TRUE(c.ok ? errors.empty() : traces.empty());
  }
}

// With the client's first message, a nonce, the salt or a signature lets a reader of the log test
// guesses at the password: no line at any level holds a value, decoded or not.
TEST(ScramAttributes, NoLineHoldsAValue)
{
  // The searched fragments leave out the '=' padding, so a line that quotes a value without it is
  // caught as well. Besides successes, the rows take the three ways to fail, a key of several
  // characters, a repeated key and a missing '=', because an error line is tempted to quote the
  // text it refuses.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
    { "r=Nc9qLmVtQ2,s=Zk3sAlTwPq==,i=4096", { "Nc9qLmVtQ2", "Zk3sAlTwPq" } },
    { "v=Sg7vRtYuNb/Qw+Lk=", { "Sg7vRtYuNb" } },
    // a comma in the server's nonce: the rest of it reads as a key of many characters
    { "r=Nc9qLm,VtQ2Xy=Hn,s=Zk3sAlTwPq==,i=4096", { "Nc9qLm", "VtQ2Xy", "Zk3sAlTwPq" } },
    { "r=Nc9qLm,r=VtQ2Xy,s=Zk3sAlTwPq==", { "Nc9qLm", "VtQ2Xy", "Zk3sAlTwPq" } },
    { "r=Nc9qLmVtQ2,Zk3sAlTwPq", { "Nc9qLmVtQ2", "Zk3sAlTwPq" } },
    { "Zk3sAlTwPq", { "Zk3sAlTwPq" } },
  };
  for (const auto& [list, values] : cases) {
    SCOPED_TRACE(list);
    tarnwick::test::log_capture logs;
    AttributeMap attributes;
    static_cast<void>(decodeAttributeList(list, attributes));
    const auto records = logs.take();
    // The count is asserted, not just expected, because records[0] is read below.
    ASSERT_EQ(records.size(), 1U);
    for (const auto& value : values) {
      EXPECT_EQ(records[0].message.find(value), std::string::npos) << records[0].message;
    }
  }
}

struct add_case
{
  char key;
  std::string value;
  bool more;
  std::string written; // "" when it throws
  std::string exception;
};

TEST(ScramAttributes, AddTextAttribute)
{
  // The values of c, p, s and v are written in base64, so the three bytes "n,," become "biws";
  // those of e, i, n and r stay text. An iteration count needs only to start with a number that
  // fits an int: " -12x" passes and is written unchanged, whereas 2147483648 is one above the
  // largest 32-bit int and is refused.
  const add_case cases[] = {
    { 'c', "n,,", true, "c=biws,", "" },
    { 'p', "\x01\x02\x03", false, "p=AQID", "" },
    { 's', "salt", false, "s=c2FsdA==", "" },
    { 'v', "", false, "v=", "" },
    { 'e', "invalid-proof", false, "e=invalid-proof", "" },
    { 'e', "a,b", false, "", "ScramShaBackend::addAttribute: Invalid character in error message" },
    { 'e', "a\x7f", false, "", "ScramShaBackend::addAttribute: Invalid character in error message" },
    { 'i', "4096", true, "i=4096,", "" },
    { 'i', " -12x", false, "i= -12x", "" },
    { 'i', "x12", false, "", "ScramShaBackend::addAttribute: Iteration count must be a numeric value" },
    { 'i', "2147483648", false, "", "ScramShaBackend::addAttribute: Iteration count must be a numeric value" },
    { 'n', "x,y=z", false, "n=x=2Cy=3Dz", "" },
    { 'r', "0x01 0x02", false, "r=0x01 0x02", "" },
    { 'r', "a,b", false, "", "ScramShaBackend::addAttribute: Invalid character in client nonce" },
    { 'r', "a\x01", false, "", "ScramShaBackend::addAttribute: Invalid character in client nonce" },
    { 'r', "\xc3\xa9", false, "", "ScramShaBackend::addAttribute: Invalid character in client nonce" },
    { 'm', "x", false, "", "ScramShaBackend::addAttribute: Invalid key" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.key) + " " + c.value);
    std::ostringstream out;
    try {
      ScramShaBackend::addAttribute(out, c.key, c.value, c.more);
      // Reached only when nothing was thrown, so a row that names an exception fails here.
      EXPECT_TRUE(c.exception.empty()) << "no exception";
      EXPECT_EQ(out.str(), c.written);
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.exception);
      // A refused value must leave the stream untouched, or a partial attribute would end up in
      // the message being built.
      EXPECT_EQ(out.str(), "");
    }
  }
  // A user name that sasl_prep refuses surfaces its exception.
  std::ostringstream out;
  // Kept out of the table because the handler there catches std::invalid_argument, which
  // std::runtime_error does not derive from.
  EXPECT_THROW(ScramShaBackend::addAttribute(out, 'n', "a\tb", false), std::runtime_error);
}

TEST(ScramAttributes, AddNumberAttribute)
{
  // Both calls write to the same stream, which shows that attributes are appended and that the
  // separating comma comes from the last argument of the first call.
  std::ostringstream out;
  ScramShaBackend::addAttribute(out, 'i', 4096, true);
  ScramShaBackend::addAttribute(out, 'i', -1, false);
  EXPECT_EQ(out.str(), "i=4096,i=-1");
  // Of these keys only 'x' is unknown; the other seven are known but take text, so they are
  // refused with a different message.
  for (const char key : { 'c', 'e', 'n', 'p', 'r', 's', 'v', 'x' }) {
    try {
      ScramShaBackend::addAttribute(out, key, 1, false);
      FAIL() << key;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                key == 'x' ? "ScramShaBackend::addAttribute: Invalid key"
                           : "ScramShaBackend::addAttribute: Invalid value (should not be int)");
    }
  }
}
} // namespace
