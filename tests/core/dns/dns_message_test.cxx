/*
 * Checks the DNS message encoder and decoder against bytes put together by hand with the dns_wire
 * builder. The encoder tests compare whole messages and then decode them again. answer_cases()
 * supplies well-formed responses to two tests: one expects the exact answers, the other expects
 * each shorter prefix to be refused. The last test feeds malformed names, counts and lengths,
 * which must be refused too. Offsets matter throughout: the header takes 12 bytes, so the first
 * name starts at offset 12, where most compression pointers lead.
 */
#include "core/io/dns_message.hxx"

#include "tests/core/dns/dns_wire.hxx"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {
using namespace tarnwick::core::io::dns;
using bytes = std::vector<std::byte>;

using wire = tarnwick::test::dns_wire;

// On the wire this takes 10 + 5 + 3 + 4 bytes and a closing zero, 23 in all. Placed at offset 12,
// "db" starts at 27 and the question ends at 39.
const dns_labels question_name{ "_tarnwick", "_tcp", "db", "lan" };

TEST(DnsMessage, QueryIsTheExactBytes)
{
  dns_message query{};
  query.header.id = 0xbeef;
  query.questions.push_back({ question_name, srv_type, in_class });
  const auto encoded = encode_dns_message(query);
  // 0x0100 is the RD bit alone. The test never sets it, so it comes from the default header.
  const auto expected = wire{}.header(0xbeef, 0x0100, 1, 0).srv_question().out;
  // 12 bytes of header, 23 of name, and 2 each for type and class.
  ASSERT_EQ(encoded.size(), 39U);
  EXPECT_EQ(encoded, expected);

  const auto decoded = decode_dns_message(encoded);
  ASSERT_TRUE(decoded);
  dns_header header{};
  header.id = 0xbeef;
  // The decoder fills in the count it reads, and the encoder took that count from the list of
  // questions, not from this field.
  header.qdcount = 1;
  EXPECT_EQ(decoded->header, header);
  ASSERT_EQ(decoded->questions.size(), 1U);
  EXPECT_EQ(decoded->questions[0], query.questions[0]);
  EXPECT_TRUE(decoded->answers.empty());
}

TEST(DnsMessage, HeaderFieldsAreCutToTheirWidthAndOnlyQuestionsAreWritten)
{
  dns_message message{};
  // QR, OPCODE and RCODE are given one bit too many or more. Uncut, OPCODE 0x1f would spill into
  // the QR bit; cut to four bits it is 0xf, and RCODE 0x1e becomes 0xe.
  message.header = { 0x1234, 3, 0x1f, true, true, false, true, 0x1e, 9, 9, 9, 9 };
  message.answers.push_back({});
  const auto encoded = encode_dns_message(message);
  // QR 1, OPCODE 0xf, AA, TC, RA, RCODE 0xe; QDCOUNT from the list (0), other counts 0
  EXPECT_EQ(encoded, wire{}.header(0x1234, 0x8000 | 0x7800 | 0x0400 | 0x0200 | 0x0080 | 0x000e, 0, 0).out);
  const auto decoded = decode_dns_message(encoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->header.qr, 1);
  EXPECT_EQ(decoded->header.opcode, 0x0f);
  EXPECT_EQ(decoded->header.rcode, 0x0e);
  EXPECT_TRUE(decoded->header.aa && decoded->header.tc && decoded->header.ra);
  EXPECT_FALSE(decoded->header.rd);
}

struct answer_case
{
  const char* name;
  bytes message;
  std::uint8_t rcode;
  bool tc;
  std::vector<dns_srv_answer> answers;
};

// Takes plain unsigned values so that the cases can pass literals; the casts are needed because
// braces refuse to narrow. The 300 has to match the TTL on the wire.
dns_srv_answer
srv(dns_labels owner, unsigned priority, unsigned weight, unsigned port, dns_labels target)
{
  return { std::move(owner),
           srv_type,
           in_class,
           300,
           static_cast<std::uint16_t>(priority),
           static_cast<std::uint16_t>(weight),
           static_cast<std::uint16_t>(port),
           std::move(target) };
}

std::vector<answer_case>
answer_cases()
{
  std::vector<answer_case> cases;
  // 0x8183 sets QR, RD and RA with RCODE 3; the 0x8380 used below adds TC and has RCODE 0.
  cases.push_back({ "name error, no answers", wire{}.header(7, 0x8183, 1, 0).srv_question().out, 3, false, {} });
  {
    // two SRV records around a CNAME and an SRV record of another class, owners compressed
    wire w{};
    w.header(7, 0x8380, 1, 4).srv_question();
    // The record data is 6 bytes of priority, weight and port, then 8 of name: 3 for "n1", 4 for
    // "lan" and the closing zero.
    w.pointer(12).srv_fields(6 + 8, 10, 60, 11210).name({ "n1", "lan" });
    // Read as a name, 0xdead would be a pointer to offset 7853, far past the end, so this record
    // decodes only if its data is skipped by length.
    w.pointer(12).u16(5).u16(in_class).u32(300).u16(4).u32(0xdeadbeef);
    w.pointer(12).u16(srv_type).u16(3).u32(300).u16(7).u16(0).u16(0).u16(1).u8(0);
    w.pointer(12).srv_fields(6 + 8, 20, 0, 11207).name({ "n2", "lan" });
    cases.push_back(
      { "truncated flag, records skipped by their length",
        w.out,
        0,
        true,
        { srv(question_name, 10, 60, 11210, { "n1", "lan" }), srv(question_name, 20, 0, 11207, { "n2", "lan" }) } });
  }
  {
    // target: a label, then a pointer to "db.lan" inside the question (offset 12 + 10 + 5 = 27)
    wire w{};
    w.header(7, 0x8180, 1, 1).srv_question();
    // The name takes 5 bytes here, 3 for "n3" and 2 for the pointer, however long it becomes when
    // followed.
    w.pointer(12).srv_fields(6 + 5, 0, 0, 8091).label("n3").pointer(27);
    cases.push_back(
      { "target of labels and a pointer", w.out, 0, false, { srv(question_name, 0, 0, 8091, { "n3", "db", "lan" }) } });
  }
  {
    // the first answer's target is "x" and a pointer to "db.lan"; the second answer's owner
    // points at that target, so its name follows two pointers and ends two bytes after the first
    wire w{};
    w.header(7, 0x8180, 1, 2).srv_question();
    w.pointer(12).srv_fields(6 + 4, 1, 1, 1);
    // The target's offset is 57: 39 for header and question, 12 for the record up to its data, 6
    // for the numbers.
    const auto first_target = w.out.size();
    w.label("x").pointer(27);
    w.pointer(static_cast<unsigned>(first_target)).srv_fields(6 + 1, 2, 2, 2).u8(0);
    cases.push_back({ "a pointer to labels ending in a pointer ends at its own first pointer",
                      w.out,
                      0,
                      false,
                      { srv(question_name, 1, 1, 1, { "x", "db", "lan" }), srv({ "x", "db", "lan" }, 2, 2, 2, {}) } });
  }
  {
    // a length octet of 64 to 191 is a pointer too: 0x40 0x0c points at offset 12
    wire w{};
    w.header(7, 0x8180, 1, 1).srv_question();
    w.pointer(12, 0x40).srv_fields(6 + 1, 5, 5, 5).u8(0);
    cases.push_back({ "length octet 0x40 read as a pointer", w.out, 0, false, { srv(question_name, 5, 5, 5, {}) } });
  }
  return cases;
}

TEST(DnsMessage, AnswersAreReadAsTheyStand)
{
  for (const auto& c : answer_cases()) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_dns_message(c.message);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->header.rcode, c.rcode);
    EXPECT_EQ(decoded->header.tc, c.tc);
    ASSERT_EQ(decoded->questions.size(), 1U);
    EXPECT_EQ(decoded->questions[0].qname, question_name);
    EXPECT_EQ(decoded->answers, c.answers);
  }
}

TEST(DnsMessage, EveryTruncationFailsCleanly)
{
  for (const auto& c : answer_cases()) {
    SCOPED_TRACE(c.name);
    for (std::size_t size = 0; size < c.message.size(); ++size) {
      // Each case must end with its last record or question. Spare bytes at the end would let a
      // shorter prefix decode and break this test.
      const bytes prefix(c.message.begin(), c.message.begin() + static_cast<std::ptrdiff_t>(size));
      EXPECT_FALSE(decode_dns_message(prefix)) << "decoded from the first " << size << " bytes";
    }
  }
}

TEST(DnsMessage, HostileNamesAndCountsAreRefused)
{
  struct refusal
  {
    const char* name;
    bytes message;
  };
  std::vector<refusal> cases;
  // The type and class that follow are valid, so the name alone is the reason for refusal.
  cases.push_back({ "pointer to itself", wire{}.header(1, 0x8180, 1, 0).pointer(12).u16(33).u16(1).out });
  cases.push_back({ "two pointers pointing at each other",
                    wire{}.header(1, 0x8180, 1, 0).pointer(14).pointer(12).u16(33).u16(1).out });
  cases.push_back({ "pointer past the end", wire{}.header(1, 0x8180, 1, 0).pointer(0x3fff).u16(33).u16(1).out });
  cases.push_back({ "label running past the end", wire{}.header(1, 0x8180, 1, 0).u8(20).u8('a').out });
  {
    // 5 labels of 63 bytes: 320 bytes on the wire, above the 255 a name may take
    wire w{};
    w.header(1, 0x8180, 1, 0);
    for (int i = 0; i < 5; ++i) {
      w.label(std::string(63, 'a'));
    }
    w.u8(0).u16(33).u16(1);
    cases.push_back({ "name longer than 255 bytes", w.out });
  }
  {
    // a short name repeated through a loop that adds a label each round grows past the bound
    wire w{};
    // The label fills offsets 12 to 14 and the pointer at 15 leads back to it, so each round adds
    // 3 bytes to the name.
    w.header(1, 0x8180, 1, 0).label("ab").pointer(12).u16(33).u16(1);
    cases.push_back({ "loop through a label", w.out });
  }
  cases.push_back({ "65535 answers announced in a short message", wire{}.header(1, 0x8180, 0, 0xffff).u8(0).out });
  // Type 5 is a record the decoder skips, so the length must be checked against the end for
  // skipped data too: 100 bytes announced, one there.
  cases.push_back({ "record data longer than the message",
                    wire{}.header(1, 0x8180, 0, 1).u8(0).u16(5).u16(1).u32(0).u16(100).u8(0).out });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode_dns_message(c.message));
  }
  // The overload taking a pointer and a size must refuse an empty message given as null.
  EXPECT_FALSE(decode_dns_message(nullptr, 0));
}
} // namespace
