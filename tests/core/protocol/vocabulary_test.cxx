/*
 * Checks that the protocol's magics, opcodes, statuses and hello features print the right names,
 * and that each name table agrees with its validity function. Each test walks a range of raw
 * numbers, including those without an enumerator, casts them to the enum and formats them. A
 * number without a name prints as plain "unknown", and that text is what the tests compare with
 * the answer of the validity function.
 */
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/hello_feature.hxx"
#include "core/protocol/magic.hxx"
#include "core/protocol/status.hxx"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace {
using namespace tarnwick::core::protocol;

TEST(Vocabulary, MagicNamesAndKnownMagics)
{
  const std::pair<std::uint8_t, const char*> names[] = {
    { 0x80, "client_request (0x80)" },      { 0x08, "alt_client_request (0x08)" }, { 0x81, "client_response (0x81)" },
    { 0x18, "alt_client_response (0x18)" }, { 0x82, "server_request (0x82)" },     { 0x83, "server_response (0x83)" },
  };
  // Counted apart from the table, so that a magic accepted beyond the six listed ones also shows
  // up in the total.
  std::size_t known = 0;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    const auto* expected = "unknown";
    for (const auto& [code, name] : names) {
      if (code == byte) {
        expected = name;
      }
    }
    EXPECT_EQ(fmt::format("{}", static_cast<magic>(byte)), expected) << b;
    // The string_view makes this a comparison of text; comparing the two pointers would not say
    // whether the words are equal.
    EXPECT_EQ(is_known_magic(byte), std::string_view{ expected } != "unknown") << b;
    known += is_known_magic(byte) ? 1 : 0;
  }
  EXPECT_EQ(known, 6U);
}

// Each printed name carries its own code, so a name attached to the wrong value shows up here.
TEST(Vocabulary, OpcodeNamesCarryTheirCode)
{
  // The loop alone would accept a table that lost an entry, because a lost code is simply
  // "unknown" in both functions. The total catches that.
  std::size_t known = 0;
  for (int b = 0; b < 256; ++b) {
    const auto text = fmt::format("{}", static_cast<client_opcode>(b));
    if (text == "unknown") {
      EXPECT_FALSE(is_known_opcode(static_cast<std::uint8_t>(b)));
      continue;
    }
    ++known;
    EXPECT_TRUE(is_known_opcode(static_cast<std::uint8_t>(b)));
    // The code is expected as two hex digits after the name, for example " (0x0a)" for 10.
    EXPECT_NE(text.find(fmt::format(" (0x{:02x})", b)), std::string::npos) << text;
  }
  EXPECT_EQ(known, 73U);
  // Codes 0x51 and 0x52 share one name and differ only in the printed code. The invalid opcode
  // 0xff has a name too, so it is among the 73, while 0x07 is a gap.
  const std::pair<client_opcode, const char*> spot[] = {
    { client_opcode::get, "get (0x00)" },
    { client_opcode::dcp_add_stream, "dcp_add_stream (0x51)" },
    { static_cast<client_opcode>(0x52), "dcp_add_stream (0x52)" },
    { static_cast<client_opcode>(0x5b), "dcp_expiration (0x5b)" },
    { client_opcode::get_cluster_config, "get_cluster_config (0xb5)" },
    { client_opcode::get_error_map, "get_error_map (0xfe)" },
    { client_opcode::invalid, "invalid (0xff)" },
    { static_cast<client_opcode>(0x07), "unknown" },
  };
  for (const auto& [opcode, text] : spot) {
    EXPECT_EQ(fmt::format("{}", opcode), text);
  }
}

TEST(Vocabulary, StatusNamesCarryTheirCode)
{
  for (std::uint32_t s = 0; s < 0x100; ++s) {
    const auto text = fmt::format("{}", static_cast<key_value_status_code>(s));
    // Checked in both directions: a valid status must have a name, and a status without a name
    // must be invalid.
    EXPECT_EQ(text == "unknown", !is_valid_status(static_cast<std::uint16_t>(s))) << s;
    if (text != "unknown") {
      EXPECT_NE(text.find(fmt::format(" (0x{:02x})", s)), std::string::npos) << text;
    }
  }
  // This enumerator lies outside the loop's range and prints with its code, which tells it apart
  // from the bare "unknown" of a number that has no name.
  EXPECT_EQ(fmt::format("{}", key_value_status_code::unknown), "unknown (0xffff)");
  EXPECT_EQ(fmt::format("{}", static_cast<key_value_status_code>(0x0c)), "unknown");
  EXPECT_EQ(fmt::format("{}", static_cast<key_value_status_code>(0x31)), "opaque_no_match (0x31)");
  EXPECT_EQ(fmt::format("{}", key_value_status_code::rate_limited_max_commands), "rate_limited_max_commands (0x33)");
}

TEST(Vocabulary, HelloFeatureNames)
{
  // Numbers left out, such as 0x09, 0x1b and 0x1d, are expected to be unknown.
  const std::pair<std::uint16_t, const char*> named[] = {
    { 0x02, "tls" },
    { 0x03, "tcp_nodelay" },
    { 0x04, "mutation_seqno" },
    { 0x05, "tcp_delay" },
    { 0x06, "xattr" },
    { 0x07, "xerror" },
    { 0x08, "select_bucket" },
    { 0x0a, "snappy" },
    { 0x0b, "json" },
    { 0x0c, "duplex" },
    { 0x0d, "clustermap_change_notification" },
    { 0x0e, "unordered_execution" },
    { 0x0f, "tracing" },
    { 0x10, "alt_request_support" },
    { 0x11, "sync_replication" },
    { 0x12, "collections" },
    { 0x13, "open_tracing" },
    { 0x14, "preserve_ttl" },
    { 0x15, "vattr" },
    { 0x16, "point_in_time_recovery" },
    { 0x17, "subdoc_create_as_deleted" },
    { 0x18, "subdoc_document_macro_support" },
    { 0x19, "replace_body_with_xattr" },
    { 0x1a, "resource_units" },
    { 0x1c, "subdoc_replica_read" },
    { 0x1e, "deduplicate_not_my_vbucket_clustermap" },
    { 0x21, "subdoc_binary_xattr" },
  };
  // The ids are 16 bits wide, so the range goes past one byte: 0x102 must be unknown, where a cut
  // to its low byte would give 0x02 and "tls".
  for (std::uint32_t id = 0; id < 0x200; ++id) {
    const char* expected = "unknown";
    for (const auto& [code, name] : named) {
      if (code == id) {
        expected = name;
      }
    }
    EXPECT_EQ(fmt::format("{}", static_cast<hello_feature>(id)), expected) << id;
    EXPECT_EQ(is_known_hello_feature(static_cast<std::uint16_t>(id)), std::string_view{ expected } != "unknown");
  }
}
} // namespace
