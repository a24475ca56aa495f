/*
 * Feeds hand-built binary replies of the connection handshake through the response decoders and
 * checks what the bodies keep of them. reply() builds the message and client_response usually does
 * the whole decoding; where the return value of parse() itself matters, parse_value() calls the
 * body directly. Several tests pair a failing status with a readable value, to show that the
 * status decides whether the value is looked at. The last test goes the other way, with a request
 * pushed by the server, and drives server_request with a small body defined for it.
 */
#include "core/error_codes.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_get_cluster_config.hxx"
#include "core/protocol/cmd_get_error_map.hxx"
#include "core/protocol/cmd_hello.hxx"
#include "core/protocol/cmd_sasl_auth.hxx"
#include "core/protocol/cmd_sasl_list_mechs.hxx"
#include "core/protocol/cmd_sasl_step.hxx"
#include "core/protocol/cmd_select_bucket.hxx"
#include "core/protocol/parse_config.hxx"
#include "core/protocol/server_request.hxx"
#include "tests/support/mcbp_frame_builder.hxx"
#include "tests/support/mcbp_message_of.hxx"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

namespace {
using namespace tarnwick::core::protocol;
using tarnwick::core::io::mcbp_message;
using tarnwick::test::bytes;
using tarnwick::test::from_hex;
using tarnwick::test::from_text;
using tarnwick::test::message_of;
using tarnwick::test::raw_frame;

mcbp_message
reply(std::uint8_t opcode, std::uint16_t status, const bytes& value, const bytes& extras = {}, const bytes& key = {})
{
  raw_frame frame{ 0x81, opcode, 0, status, 1 };
  frame.value = value;
  frame.extras = extras;
  frame.key = key;
  return message_of(frame);
}

// Hands a body the whole of a reply without extras or key as its value, with `status` in place of
// the one in the header.
template<typename Body>
bool
parse_value(Body& body, key_value_status_code status, const mcbp_message& msg)
{
  // This info names no peer. A body whose result depends on the connection, such as a cluster
  // config that is read successfully, has to go through client_response with an info passed in.
  const response_info info{};
  return body.parse({ status, msg.header, {}, {}, {}, { msg.body.data(), msg.body.size() }, info });
}

TEST(BootstrapReplies, Hello)
{
  struct hello_case
  {
    const char* name;
    std::uint16_t status;
    const char* value;
    std::vector<hello_feature> expected;
  };
  // The value is a run of two-byte big-endian ids. In the first row 00 09 has no counterpart in
  // the expected list and is dropped. In the third, 01 03 must not be cut down to 03, which would
  // wrongly report tcp_nodelay. A lone last byte is ignored.
  const hello_case cases[] = {
    { "named and unnamed ids",
      0x00,
      "00 03 00 09 00 12 00 21",
      { hello_feature::tcp_nodelay, hello_feature::collections, hello_feature::subdoc_binary_xattr } },
    { "server order kept", 0x00, "00 12 00 03", { hello_feature::collections, hello_feature::tcp_nodelay } },
    { "ids with a high byte", 0x00, "01 03 00 07", { hello_feature::xerror } },
    { "odd trailing byte", 0x00, "00 07 00", { hello_feature::xerror } },
    { "empty", 0x00, "", {} },
    { "failure", 0x84, "00 03", {} },
  };
  for (const auto& c : cases) {
    // Two extras bytes and a one-byte key precede the value, so a parser that started at the front
    // of the body would read 00 00, 6b 00 and so on, and miss the real ids.
    client_response<hello_response_body> r(reply(0x1f, c.status, from_hex(c.value), from_hex("00 00"), from_text("k")));
    EXPECT_EQ(r.body().supported_features(), c.expected) << c.name;
  }
}

TEST(BootstrapReplies, SaslListMechs)
{
  struct mechs_case
  {
    const char* name;
    std::uint16_t status;
    std::string value;
    std::vector<std::string> expected;
  };
  // The list is split at single spaces and empty pieces are kept: A, two spaces and B give three
  // entries, and an empty value gives one empty entry. Users of the list have to expect empty
  // names. A failing status gives no entries, which sets it apart from an empty success.
  const mechs_case cases[] = {
    { "four",
      0x00,
      "SCRAM-SHA512 SCRAM-SHA256 SCRAM-SHA1 PLAIN",
      { "SCRAM-SHA512", "SCRAM-SHA256", "SCRAM-SHA1", "PLAIN" } },
    { "trailing space", 0x00, "PLAIN ", { "PLAIN", "" } },
    { "empty", 0x00, "", { "" } },
    { "double space", 0x00, "A  B", { "A", "", "B" } },
    { "failure", 0x20, "PLAIN", {} },
  };
  for (const auto& c : cases) {
    client_response<sasl_list_mechs_response_body> r(reply(0x20, c.status, from_text(c.value)));
    EXPECT_EQ(r.body().supported_mechanisms(), c.expected) << c.name;
  }
}

TEST(BootstrapReplies, SaslAuthAndStep)
{
  struct sasl_case
  {
    const char* name;
    std::uint8_t opcode;
    std::uint16_t status;
    std::string value;
    std::string expected;
  };
  // Status 0x21 asks for a further step. It counts as readable in a reply to auth, whose challenge
  // the caller needs to go on, but not in a reply to step. The same number in the opcode column is
  // a separate field.
  const sasl_case cases[] = {
    { "auth continue", 0x21, 0x21, "r=abc,s=salt,i=4096", "r=abc,s=salt,i=4096" },
    { "auth success", 0x21, 0x00, "v=sig", "v=sig" },
    { "auth error", 0x21, 0x20, "nope", "" },
    { "step success", 0x22, 0x00, "v=sig", "v=sig" },
    { "step continue is no success", 0x22, 0x21, "x", "" },
    { "step error", 0x22, 0x20, "x", "" },
  };
  for (const auto& c : cases) {
    if (c.opcode == 0x21) {
      client_response<sasl_auth_response_body> r(reply(c.opcode, c.status, from_text(c.value)));
      EXPECT_EQ(r.body().value(), c.expected) << c.name;
    } else {
      client_response<sasl_step_response_body> r(reply(c.opcode, c.status, from_text(c.value)));
      EXPECT_EQ(r.body().value(), c.expected) << c.name;
    }
  }
}

TEST(BootstrapReplies, SelectBucketReadsNothing)
{
  // parse() returns false even for status 0x00, so false from this body means that nothing was
  // read, not that the command failed.
  for (const std::uint16_t status : { 0x00, 0x01, 0x24 }) {
    select_bucket_response_body body;
    const auto msg = reply(0x89, status, {});
    EXPECT_FALSE(parse_value(body, static_cast<key_value_status_code>(status), msg));
  }
}

TEST(BootstrapReplies, ErrorMap)
{
  const std::string map =
    R"({"version":2,"revision":1,"errors":{"1":{"name":"KEY_ENOENT","desc":"Not Found","attrs":["item-only"]}}})";
  client_response<get_error_map_response_body> ok(reply(0xfe, 0x00, from_text(map)));
  EXPECT_EQ(ok.body().errmap().version, 2);
  ASSERT_EQ(ok.body().errmap().errors.count(1), 1U);
  EXPECT_EQ(ok.body().errmap().errors.at(1).name, "KEY_ENOENT");

  // One text is broken JSON, the other is well-formed with a string where a number belongs.
  // parse() returns true for both, so its result does not tell whether the map was understood; the
  // empty errors do.
  for (const std::string bad : { std::string{ "{" }, std::string{ R"({"version":"two"})" } }) {
    get_error_map_response_body body;
    const auto msg = reply(0xfe, 0x00, from_text(bad));
    EXPECT_TRUE(parse_value(body, key_value_status_code::success, msg)) << bad;
    EXPECT_TRUE(body.errmap().errors.empty()) << bad;
  }
  get_error_map_response_body failed;
  const auto msg = reply(0xfe, 0x01, from_text(map));
  EXPECT_FALSE(parse_value(failed, key_value_status_code::not_found, msg));
  EXPECT_TRUE(failed.errmap().errors.empty());
}

std::string
cluster_map(const std::string& nodes)
{
  return R"({"rev":7,"nodesExt":[)" + nodes + "]}";
}

TEST(BootstrapReplies, ClusterConfigMarksThisNode)
{
  struct config_case
  {
    const char* name;
    std::string nodes;
    std::string peer;
    std::uint16_t port;
    std::vector<std::string> hostnames;
    int this_node; // index, -1 for none
  };
  const std::string host_plain = R"({"hostname":"$HOST","services":{"kv":11210}})";
  const std::string host_tls = R"({"hostname":"$HOST","services":{"kv":11210,"kvSSL":11207}})";
  const std::string other = R"({"hostname":"192.0.2.9","services":{"kv":11210}})";
  const std::string marked = R"({"hostname":"192.0.2.9","thisNode":true,"services":{"kv":11210}})";
  // A node is marked when its host name, with $HOST replaced by the peer address, and one of its
  // ports fit the connection. In the fourth row node 0 offers 11210 too, but under another
  // address, so node 1 is chosen. A thisNode set by the server wins over a fit: in the fifth row
  // node 0 would fit, yet node 1 alone is marked. Of two fits the first is taken.
  const config_case cases[] = {
    { "placeholder, plain port", host_plain, "192.0.2.7", 11210, { "192.0.2.7" }, 0 },
    { "placeholder, TLS port", host_tls, "192.0.2.7", 11207, { "192.0.2.7" }, 0 },
    { "no matching port", host_tls, "192.0.2.7", 12000, { "192.0.2.7" }, -1 },
    { "second node matches", other + "," + host_plain, "192.0.2.7", 11210, { "192.0.2.9", "192.0.2.7" }, 1 },
    { "server marked a node", host_plain + "," + marked, "192.0.2.7", 11210, { "192.0.2.7", "192.0.2.9" }, 1 },
    { "first of two matches", host_plain + "," + host_plain, "h", 11210, { "h", "h" }, 0 },
  };
  for (const auto& c : cases) {
    const auto text = cluster_map(c.nodes);
    response_info info{ c.peer, c.port };
    client_response<get_cluster_config_response_body> r(reply(0xb5, 0x00, from_text(text)), info);
    const auto& config = r.body().config();
    ASSERT_EQ(config.nodes.size(), c.hostnames.size()) << c.name;
    for (std::size_t i = 0; i < config.nodes.size(); ++i) {
      EXPECT_EQ(config.nodes[i].hostname, c.hostnames[i]) << c.name;
      EXPECT_EQ(config.nodes[i].this_node, static_cast<int>(i) == c.this_node) << c.name << " node " << i;
    }
    ASSERT_TRUE(r.body().config_text().has_value()) << c.name;
    // The text is compared with what was sent, $HOST included, so config_text() gives the server's
    // original and not a version with the address filled in.
    EXPECT_EQ(*r.body().config_text(), text) << c.name;
    EXPECT_EQ(config.rev, 7) << c.name;
  }
}

TEST(BootstrapReplies, ClusterConfigThatDoesNotParse)
{
  // Decoding does not throw for broken JSON or for wrong types; it leaves an empty config and no
  // text. Calling parse_config directly with the first text does throw, as the next test checks.
  for (const std::string bad : { std::string{ "{" }, std::string{ R"({"rev":"x","nodesExt":7})" } }) {
    client_response<get_cluster_config_response_body> r(reply(0xb5, 0x00, from_text(bad)), { "h", 1 });
    EXPECT_TRUE(r.body().config().nodes.empty()) << bad;
    EXPECT_FALSE(r.body().config().vbmap.has_value()) << bad;
    EXPECT_FALSE(r.body().config_text().has_value()) << bad;
  }
  get_cluster_config_response_body failed;
  const auto msg = reply(0xb5, 0x08, from_text(cluster_map(R"({"hostname":"h","services":{"kv":1}})")));
  EXPECT_FALSE(parse_value(failed, key_value_status_code::no_bucket, msg));
  EXPECT_FALSE(failed.config_text().has_value());
}

TEST(BootstrapReplies, ParseConfigRaisesForTextThatIsNotJson)
{
  EXPECT_THROW((void)parse_config("{", "h", 1), std::runtime_error);
}

// Stands for the body of a pushed cluster-map notification.
struct pushed_body
{
  static constexpr std::uint8_t opcode{ 0x01 };
  bytes seen{};
  std::string peer{};

  bool parse(const tarnwick::core::io::header_buffer& /* header */,
             const tarnwick::core::io::frame_body& body,
             const response_info& info)
  {
    seen = body.to_vector();
    peer = std::string{ info.peer_address };
    return true;
  }
};

TEST(BootstrapReplies, ServerRequestFrame)
{
  raw_frame push{ 0x82, 0x01, 0x01, 0, 0x01020304, 0x0a0b0c0d0e0f1011 };
  push.extras = from_hex("00 00 00 02");
  push.key = from_text("bucket");
  push.value = from_text("{}");
  const auto encoded = push.encode();
  server_request<pushed_body> r(message_of(push), { "node1", 11210 });
  EXPECT_EQ(r.opcode(), 0x01);
  EXPECT_EQ(r.datatype(), 0x01);
  // Four bytes of extras, six of key and two of value make 12. The pushed body receives all that
  // follows the 24-byte header, not the value alone.
  EXPECT_EQ(r.body_size(), 12U);
  EXPECT_EQ(r.body().seen, bytes(encoded.begin() + 24, encoded.end()));
  EXPECT_EQ(r.body().peer, "node1");
  // opaque and CAS stay in network byte order
  const auto raw_opaque = r.opaque();
  const auto* opaque = reinterpret_cast<const std::uint8_t*>(&raw_opaque);
  EXPECT_EQ(opaque[0], 0x01);
  EXPECT_EQ(opaque[3], 0x04);

  // The first and third pairs have a wrong magic with the right opcode, the second the reverse, so
  // neither check can stand in for the other. The message body stays empty, as the header is
  // enough to refuse.
  for (const auto& [magic, opcode] :
       { std::pair<std::uint8_t, std::uint8_t>{ 0x81, 0x01 }, { 0x82, 0x02 }, { 0x80, 0x01 } }) {
    raw_frame other{ magic, opcode };
    const auto bytes_of_other = other.encode();
    mcbp_message m;
    std::copy_n(bytes_of_other.begin(), 24, m.header.begin());
    try {
      server_request<pushed_body> refused(std::move(m));
      ADD_FAILURE() << "decoded magic " << int{ magic } << " opcode " << int{ opcode };
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), tarnwick::errc::network::protocol_error);
    }
  }
}
} // namespace
