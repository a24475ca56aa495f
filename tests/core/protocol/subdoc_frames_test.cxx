/*
 * Checks the wire format of subdocument lookups and mutations in both directions. For requests,
 * encode builds a frame from a list of commands plus optional settings, and check_golden compares
 * it byte for byte with a frame written out in hex. For replies, reply assembles a frame by hand
 * and the test decodes it as a client_response, looking either at the resulting fields or, through
 * refused, at whether decoding failed with protocol_error. The limits on both sides match: at most
 * 16 specs go out and at most 16 entries are accepted.
 */
#include "core/document_id.hxx"
#include "core/error_codes.hxx"
#include "core/impl/subdoc/command.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_lookup_in.hxx"
#include "core/protocol/cmd_mutate_in.hxx"
#include "tests/support/mcbp_frame_builder.hxx"
#include "tests/support/mcbp_message_of.hxx"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace {
using namespace tarnwick::core::protocol;
using tarnwick::core::document_id;
using tarnwick::core::impl::subdoc::command;
using tarnwick::test::bytes;
using tarnwick::test::concat;
using tarnwick::test::from_hex;
using tarnwick::test::from_text;
using tarnwick::test::message_of;
using tarnwick::test::raw_frame;
using tarnwick::test::to_hex;

// Checked at compile time, so a body that no longer meets the request or response requirements
// stops the build here with a short message.
static_assert(is_request_body_v<lookup_in_request_body> && is_request_body_v<mutate_in_request_body>);
static_assert(is_response_body_v<lookup_in_response_body> && is_response_body_v<mutate_in_response_body>);

// The value is filled in although lookups have none on the wire. If the encoder wrote it, the
// golden lookup frames would no longer match.
command
lookup(subdoc_opcode opcode, const char* path, std::uint8_t flags = 0)
{
  return { opcode, path, from_text("never sent"), flags, 0 };
}

// Unlike in a lookup, the value is part of the encoded spec, and its length is written even when
// it is empty.
command
mutation(subdoc_opcode opcode, const char* path, const char* value, std::uint8_t flags = 0)
{
  return { opcode, path, from_text(value), flags, 0 };
}

// Encodes a request with fixed header fields: opaque 0x11223344, partition 0x0102 and key "k",
// which appears as 6b in the expected frames. fill runs after the specs are set and before
// encoding, so it can change both the header and the body settings. Body has to be named by the
// caller, because a generic lambda converts to std::function but does not let the compiler deduce
// Body.
template<typename Body>
bytes
encode(const std::vector<command>& specs, const std::function<void(client_request<Body>&)>& fill = {})
{
  client_request<Body> request;
  request.opaque(0x11223344);
  request.partition(0x0102);
  request.body().id(document_id{ "default", "k" });
  // specs returns an error code, and false means that the list was accepted.
  EXPECT_FALSE(request.body().specs(specs));
  if (fill) {
    fill(request);
  }
  return request.encode_request_packet(false);
}

// Its encoding below is 10 bytes: opcode, flags, a 2-byte path length, a 4-byte value length, then
// one byte each for path and value. With the 1-byte key this gives a body of 11, the 0000000b seen
// in frames without extras.
const std::vector<command> one_upsert{ mutation(subdoc_opcode::dict_upsert, "a", "1") };
// dict_upsert "a" = 1
constexpr const char* upsert_spec = "c8 00 0001 00000001 61 31";

struct golden_case
{
  const char* name;
  bytes encoded;
  bytes expected;
};

// Comparing hex text and not the raw bytes makes a mismatch readable in the test output.
void
check_golden(const golden_case* begin, const golden_case* end)
{
  for (const auto* c = begin; c != end; ++c) {
    EXPECT_EQ(to_hex(c->encoded), to_hex(c->expected)) << c->name;
  }
}

// Header: magic, opcode, key length, extras length, datatype 0, partition 01 02, body length,
// opaque 11 22 33 44, CAS.
TEST(SubdocFrames, GoldenLookups)
{
  // A lookup spec is opcode, flags, a 2-byte path length and the path, with no value length. The
  // first body is 1 byte of key plus 4 + 3 for "a.b", which makes 8. The third is 1 + (4 + 15) +
  // (4 + 1) + (4 + 1) = 30, or 0x1e. Its last opcode is given as a bare number, and it must go out
  // unchanged together with flags 0x80.
  const golden_case cases[] = {
    { "one get, no document flags: no extras, no value bytes",
      encode<lookup_in_request_body>({ lookup(subdoc_opcode::get, "a.b") }),
      from_hex("80 d0 0001 00 00 0102 00000008 11223344 0000000000000000 6b  c5 00 0003 612e62") },
    { "access deleted: one extras byte",
      encode<lookup_in_request_body>({ lookup(subdoc_opcode::get_doc, "") }, [](auto& r) { r.body().doc_flags(0x04); }),
      from_hex("80 d0 0001 01 00 0102 00000006 11223344 0000000000000000 04 6b  00 00 0000") },
    { "specs in the order given, flags as given",
      encode<lookup_in_request_body>({ lookup(subdoc_opcode::get, "$document.flags", 0x04),
                                       lookup(subdoc_opcode::exists, "x", 0x00),
                                       lookup(static_cast<subdoc_opcode>(0xd2), "y", 0x80) }),
      concat({ from_hex("80 d0 0001 00 00 0102 0000001e 11223344 0000000000000000 6b"),
               from_hex("c5 04 000f"),
               from_text("$document.flags"),
               from_hex("c6 00 0001 78  d2 80 0001 79") }) },
  };
  check_golden(std::begin(cases), std::end(cases));
}

// The extras: expiry word when there is an expiry or user flags, user flags, then the document
// flags byte, each only when needed.
TEST(SubdocFrames, GoldenMutationExtras)
{
  // The extras length in the header and the total body length have to change together. Over the
  // bare 11 bytes, expiry and document flags add 5 and give 0x10, while all three parts add 9 and
  // give 0x14. User flags need the zero expiry word in front because 4 bytes of extras alone mean
  // an expiry.
  const golden_case cases[] = {
    { "no extras",
      encode<mutate_in_request_body>(one_upsert),
      concat({ from_hex("80 d1 0001 00 00 0102 0000000b 11223344 0000000000000000 6b"), from_hex(upsert_spec) }) },
    { "document flags alone: 1 byte",
      encode<mutate_in_request_body>(one_upsert, [](auto& r) { r.body().doc_flags(0x04); }),
      concat({ from_hex("80 d1 0001 01 00 0102 0000000c 11223344 0000000000000000 04 6b"), from_hex(upsert_spec) }) },
    { "expiry alone: 4 bytes",
      encode<mutate_in_request_body>(one_upsert, [](auto& r) { r.body().expiry(10); }),
      concat(
        { from_hex("80 d1 0001 04 00 0102 0000000f 11223344 0000000000000000 0000000a 6b"), from_hex(upsert_spec) }) },
    { "expiry and add: 5 bytes",
      encode<mutate_in_request_body>(one_upsert,
                                     [](auto& r) {
                                       r.body().expiry(10);
                                       r.body().doc_flags(0x02);
                                     }),
      concat({ from_hex("80 d1 0001 05 00 0102 00000010 11223344 0000000000000000 0000000a 02 6b"),
               from_hex(upsert_spec) }) },
    { "user flags without expiry: a zero expiry word before them, 8 bytes",
      encode<mutate_in_request_body>(one_upsert, [](auto& r) { r.body().user_flags(7); }),
      concat({ from_hex("80 d1 0001 08 00 0102 00000013 11223344 0000000000000000 00000000 00000007 6b"),
               from_hex(upsert_spec) }) },
    { "expiry, user flags and mkdoc: 9 bytes",
      encode<mutate_in_request_body>(one_upsert,
                                     [](auto& r) {
                                       // The setters run in the reverse of the wire order, which
                                       // shows that the layout does not depend on the order of
                                       // calls.
                                       r.body().doc_flags(0x01);
                                       r.body().user_flags(0x01020304);
                                       r.body().expiry(10);
                                     }),
      concat({ from_hex("80 d1 0001 09 00 0102 00000014 11223344 0000000000000000 0000000a 01020304 01 6b"),
               from_hex(upsert_spec) }) },
    { "an expiry set back to 0 is not sent",
      encode<mutate_in_request_body>(one_upsert,
                                     [](auto& r) {
                                       r.body().expiry(10);
                                       r.body().expiry(0);
                                     }),
      concat({ from_hex("80 d1 0001 00 00 0102 0000000b 11223344 0000000000000000 6b"), from_hex(upsert_spec) }) },
  };
  check_golden(std::begin(cases), std::end(cases));
}

TEST(SubdocFrames, GoldenMutationFramesAndSpecs)
{
  // Framing extras switch the magic from 80 to 08, and the two key length bytes then hold the
  // framing length and a one-byte key length. 50 is id 5 without data; 13 010708 is id 1 with
  // three bytes, level 1 and timeout 0x0708 = 1800. Without a timeout, 11 03 has just the level.
  // The last body is 1 + 11 + 12 + 10 = 34, or 0x22.
  const golden_case cases[] = {
    { "CAS in the header",
      encode<mutate_in_request_body>(one_upsert, [](auto& r) { r.cas(0x0102030405060708); }),
      concat({ from_hex("80 d1 0001 00 00 0102 0000000b 11223344 0102030405060708 6b"), from_hex(upsert_spec) }) },
    { "preserve expiry, then durability majority with 1800 ms",
      encode<mutate_in_request_body>(one_upsert,
                                     [](auto& r) {
                                       // Together these take 1 + 4 = 5 framing bytes, so the body
                                       // grows from 11 to 16.
                                       r.body().preserve_expiry();
                                       r.body().durability(durability_level::majority, 1800);
                                     }),
      concat({ from_hex("08 d1 05 01 00 00 0102 00000010 11223344 0000000000000000 50 13010708 6b"),
               from_hex(upsert_spec) }) },
    { "durability without a timeout",
      encode<mutate_in_request_body>(one_upsert,
                                     [](auto& r) { r.body().durability(durability_level::persist_to_majority); }),
      concat(
        { from_hex("08 d1 02 01 00 00 0102 0000000d 11223344 0000000000000000 1103 6b"), from_hex(upsert_spec) }) },
    { "durability level none adds nothing",
      encode<mutate_in_request_body>(one_upsert, [](auto& r) { r.body().durability(durability_level::none, 100); }),
      concat({ from_hex("80 d1 0001 00 00 0102 0000000b 11223344 0000000000000000 6b"), from_hex(upsert_spec) }) },
    { "every spec with its value, an empty value and an empty path",
      encode<mutate_in_request_body>({ mutation(subdoc_opcode::counter, "n", "-2", 0x01),
                                       mutation(subdoc_opcode::remove, "gone", ""),
                                       mutation(subdoc_opcode::set_doc, "", "{}") }),
      concat({ from_hex("80 d1 0001 00 00 0102 00000022 11223344 0000000000000000 6b"),
               from_hex("cf 01 0001 00000002 6e 2d32"),
               from_hex("c9 00 0004 00000000 676f6e65"),
               from_hex("01 00 0000 00000002 7b7d") }) },
  };
  check_golden(std::begin(cases), std::end(cases));
}

// Lists no request may send are refused before a frame exists, and the body keeps what it had.
TEST(SubdocFrames, SpecListsThatDoNotFitAreRefused)
{
  // The path length field has 16 bits. 65535 is the longest path it can express, and 65536 would
  // wrap to 0.
  const std::string long_path(65536, 'p');
  const std::string longest_path(65535, 'p');
  struct refusal_case
  {
    const char* name;
    std::vector<command> specs;
    bool refused;
  };
  // Each list goes to both bodies, although the opcodes are mutations. What decides here is the
  // number of specs and the length of the path, not whether the opcode suits the body.
  const refusal_case cases[] = {
    { "no specs", {}, true },
    { "16 specs", std::vector<command>(16, mutation(subdoc_opcode::dict_upsert, "a", "1")), false },
    { "17 specs", std::vector<command>(17, mutation(subdoc_opcode::dict_upsert, "a", "1")), true },
    { "a path of 65535 bytes", { { subdoc_opcode::dict_upsert, longest_path, from_text("1"), 0, 0 } }, false },
    { "a path of 65536 bytes", { { subdoc_opcode::dict_upsert, long_path, from_text("1"), 0, 0 } }, true },
  };
  for (const auto& c : cases) {
    client_request<lookup_in_request_body> l;
    client_request<mutate_in_request_body> m;
    // Gives both bodies a valid list first, so that a refused call has something it could wrongly
    // overwrite or clear.
    ASSERT_FALSE(l.body().specs({ lookup(subdoc_opcode::get, "kept") }));
    ASSERT_FALSE(m.body().specs(one_upsert));
    const auto expected = c.refused ? std::error_code{ tarnwick::errc::common::invalid_argument } : std::error_code{};
    EXPECT_EQ(l.body().specs(c.specs), expected) << c.name;
    EXPECT_EQ(m.body().specs(c.specs), expected) << c.name;
    if (c.refused) {
      // No id is set in this test, so the specs start right behind the 24-byte header. The hex
      // text takes three characters per byte with its separator, hence 72. What follows must still
      // be the list set at the start.
      EXPECT_EQ(to_hex(l.encode_request_packet(false)).substr(72), to_hex(from_hex("c5 00 0004 6b657074"))) << c.name;
      EXPECT_EQ(to_hex(m.encode_request_packet(false)).substr(72), to_hex(from_hex(upsert_spec))) << c.name;
    }
  }
}

// Builds a reply with opaque 7, CAS 0xabc and no key. The magic follows from the framing extras:
// 0x18 when there are some, otherwise 0x81, whose header has no field for their length.
raw_frame
reply(std::uint8_t opcode, std::uint16_t status, bytes value, bytes extras = {}, bytes framing = {})
{
  // Initialisers in braces are evaluated from left to right, so framing is tested for emptiness
  // before it is moved from.
  return { framing.empty() ? std::uint8_t{ 0x81 } : std::uint8_t{ 0x18 },
           opcode,
           0,
           status,
           7,
           0xabc,
           std::move(framing),
           std::move(extras),
           {},
           std::move(value) };
}

// True only if decoding throws a std::system_error with protocol_error. A successful decode and a
// system error with another code both give false, and an exception of another type passes through
// to the test.
template<typename Body>
bool
refused(const raw_frame& frame)
{
  try {
    client_response<Body> decoded(message_of(frame));
  } catch (const std::system_error& e) {
    return e.code() == tarnwick::errc::network::protocol_error;
  }
  return false;
}

TEST(SubdocReplies, LookupEntries)
{
  struct entry
  {
    std::uint16_t status;
    const char* value;
  };
  struct lookup_case
  {
    const char* name;
    raw_frame frame;
    std::vector<entry> entries;
  };
  // A lookup entry is a 2-byte status, a 4-byte length and the value, and a failed entry has a
  // length too. This is "10" with success, then status 0xc0 with length 0.
  const bytes two = from_hex("0000 00000002 3130  00c0 00000000");
  // The same two entries are reused under different document statuses, so only the status decides
  // whether they are read. 0x00, 0xcc, 0xcd and 0xd3 read them; 0x01 and 0x09 leave the fields
  // empty even though the bytes are well formed.
  const lookup_case cases[] = {
    { "success", reply(0xd0, 0x00, two), { { 0x00, "10" }, { 0xc0, "" } } },
    { "multi-path failure", reply(0xd0, 0xcc, two), { { 0x00, "10" }, { 0xc0, "" } } },
    { "success on a deleted document", reply(0xd0, 0xcd, two), { { 0x00, "10" }, { 0xc0, "" } } },
    { "multi-path failure on a deleted document", reply(0xd0, 0xd3, two), { { 0x00, "10" }, { 0xc0, "" } } },
    { "entries after framing extras and extras",
      reply(0xd0, 0x00, from_hex("00c1 00000001 78"), from_hex("01020304"), from_hex("02 0010")),
      { { 0xc1, "x" } } },
    { "no entries", reply(0xd0, 0x00, {}), {} },
    { "a failed document status reads nothing", reply(0xd0, 0x01, two), {} },
    { "locked reads nothing", reply(0xd0, 0x09, two), {} },
  };
  for (const auto& c : cases) {
    client_response<lookup_in_response_body> decoded(message_of(c.frame));
    const auto& fields = decoded.body().fields();
    // Has to stop the test on a mismatch, because the loop uses the index into fields for
    // c.entries as well. The same holds for the mutation test below.
    ASSERT_EQ(fields.size(), c.entries.size()) << c.name;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      EXPECT_EQ(static_cast<std::uint16_t>(fields[i].status), c.entries[i].status) << c.name << " " << i;
      EXPECT_EQ(to_hex(fields[i].value), to_hex(from_text(c.entries[i].value))) << c.name << " " << i;
    }
    EXPECT_EQ(decoded.cas(), 0xabcU) << c.name;
  }
}

TEST(SubdocReplies, MutationEntriesAndToken)
{
  struct entry
  {
    std::uint8_t index;
    std::uint16_t status;
    const char* value;
  };
  struct mutation_case
  {
    const char* name;
    raw_frame frame;
    std::uint64_t uuid;
    std::uint64_t seqno;
    std::vector<entry> entries;
  };
  // A mutation token is 16 bytes of extras: the partition uuid, then the sequence number, 8 bytes
  // each.
  const bytes token = from_hex("0102030405060708 0000000000000099");
  // A mutation entry starts with the index of its spec. After a success come a 4-byte length and
  // the value, but a failure ends after the status: 01 00c9 is complete, and 02 begins the next
  // entry. Reading a length there would consume the following entries. Extras of 8 bytes give no
  // token at all, not a uuid alone, and a failed document status drops the token along with the
  // entries.
  const mutation_case cases[] = {
    { "success with a token and a counter value",
      reply(0xd1, 0x00, from_hex("01 0000 00000002 3432"), token),
      0x0102030405060708,
      0x99,
      { { 1, 0x00, "42" } } },
    { "success without entries", reply(0xd1, 0x00, {}, token), 0x0102030405060708, 0x99, {} },
    { "extras of another length give no token", reply(0xd1, 0x00, {}, from_hex("0102030405060708")), 0, 0, {} },
    { "a failed entry is three bytes",
      reply(0xd1, 0xcc, from_hex("00 0000 00000001 31  01 00c9  02 00c0")),
      0,
      0,
      { { 0, 0x00, "1" }, { 1, 0xc9, "" }, { 2, 0xc0, "" } } },
    { "multi-path failure on a deleted document", reply(0xd1, 0xd3, from_hex("00 00c0")), 0, 0, { { 0, 0xc0, "" } } },
    { "success on a deleted document", reply(0xd1, 0xcd, {}, token), 0x0102030405060708, 0x99, {} },
    { "a failed document status reads nothing", reply(0xd1, 0x02, from_hex("00 00c0"), token), 0, 0, {} },
  };
  for (const auto& c : cases) {
    client_response<mutate_in_response_body> decoded(message_of(c.frame));
    const auto& body = decoded.body();
    EXPECT_EQ(body.partition_uuid(), c.uuid) << c.name;
    EXPECT_EQ(body.sequence_number(), c.seqno) << c.name;
    ASSERT_EQ(body.fields().size(), c.entries.size()) << c.name;
    for (std::size_t i = 0; i < body.fields().size(); ++i) {
      const auto& field = body.fields()[i];
      EXPECT_EQ(field.index, c.entries[i].index) << c.name << " " << i;
      EXPECT_EQ(static_cast<std::uint16_t>(field.status), c.entries[i].status) << c.name << " " << i;
      EXPECT_EQ(to_hex(field.value), to_hex(from_text(c.entries[i].value))) << c.name << " " << i;
    }
  }
}

// Joins copies of one entry, which the tests use to reach the limit of 16 entries and go one past
// it.
bytes
repeated(const bytes& entry, std::size_t times)
{
  bytes out;
  for (std::size_t i = 0; i < times; ++i) {
    out.insert(out.end(), entry.begin(), entry.end());
  }
  return out;
}

// Whatever a reply announces, the decoder reads only inside the reply and never more entries than
// a request has specs.
TEST(SubdocReplies, MalformedEntriesAreProtocolErrors)
{
  struct malformed_case
  {
    const char* name;
    raw_frame frame;
    bool refused;
  };
  // The length ffffffff also guards the bounds check itself: added to the offset 6 in 32 bits it
  // would wrap to 5, which lies inside this 7-byte value. 000c falls into a gap of the known
  // statuses. In the last case one stray byte after a valid entry refuses the whole reply, so the
  // caller does not get a partial list.
  const malformed_case lookups[] = {
    { "a status without a length", reply(0xd0, 0x00, from_hex("0000")), true },
    { "a length cut short", reply(0xd0, 0x00, from_hex("0000 0000")), true },
    { "a value past the end", reply(0xd0, 0x00, from_hex("0000 00000003 3131")), true },
    { "a length far past the end", reply(0xd0, 0xcc, from_hex("0000 ffffffff 31")), true },
    { "an undefined status", reply(0xd0, 0x00, from_hex("000c 00000000")), true },
    { "the no-status marker", reply(0xd0, 0x00, from_hex("ffff 00000000")), true },
    { "16 entries", reply(0xd0, 0x00, repeated(from_hex("0000 00000000"), 16)), false },
    { "17 entries", reply(0xd0, 0x00, repeated(from_hex("0000 00000000"), 17)), true },
    { "a length of 20 MiB", reply(0xd0, 0x00, from_hex("0000 01400000")), true },
    { "a bad entry after a good one", reply(0xd0, 0x00, from_hex("0000 00000000 00")), true },
  };
  for (const auto& c : lookups) {
    EXPECT_EQ(refused<lookup_in_response_body>(c.frame), c.refused) << c.name;
  }
  // The index must be that of a possible spec, so 15 is accepted and 16 is not. d8 is the first
  // value after the last known status. The 17 entries share index 0, which means that their number
  // and not an index is what exceeds the limit.
  const malformed_case mutations[] = {
    { "an index without a status", reply(0xd1, 0x00, from_hex("00")), true },
    { "a success without its length", reply(0xd1, 0x00, from_hex("00 0000 0000")), true },
    { "a value past the end", reply(0xd1, 0x00, from_hex("00 0000 00000002 31")), true },
    { "index 15", reply(0xd1, 0xcc, from_hex("0f 00c0")), false },
    { "index 16", reply(0xd1, 0xcc, from_hex("10 00c0")), true },
    { "index 255", reply(0xd1, 0xcc, from_hex("ff 00c0")), true },
    { "an undefined status", reply(0xd1, 0xcc, from_hex("00 00d8")), true },
    { "17 entries", reply(0xd1, 0xcc, repeated(from_hex("00 00c0"), 17)), true },
    { "a length of 20 MiB", reply(0xd1, 0x00, from_hex("00 0000 01400000")), true },
  };
  for (const auto& c : mutations) {
    EXPECT_EQ(refused<mutate_in_response_body>(c.frame), c.refused) << c.name;
  }
}

TEST(SubdocReplies, ValuesUpToTheDocumentLimit)
{
  // The announced length is 0x13fffff, one byte below 20 MiB. With the 6 bytes of status and
  // length the body comes to 0x1400005, slightly over 20 MiB, so the limit must apply to the value
  // and not to the whole body.
  bytes longest = from_hex("0000 013fffff");
  // The size argument is evaluated before the vector grows, so exactly 0x13fffff bytes of "1" are
  // added behind the entry header.
  longest.resize(longest.size() + 0x13fffff, std::byte{ 0x31 });
  client_response<lookup_in_response_body> decoded(message_of(reply(0xd0, 0x00, longest)));
  // Guards the access to element 0 on the next line.
  ASSERT_EQ(decoded.body().fields().size(), 1U);
  EXPECT_EQ(decoded.body().fields()[0].value.size(), 0x13fffffU);
}
} // namespace
