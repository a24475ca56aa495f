#include "core/cluster_options.hxx"
#include "core/utils/connection_string.hxx"
#include "core/utils/connection_string_parameters.hxx"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {
using tarnwick::core::cluster_options;
using tarnwick::core::ip_protocol;
using tarnwick::core::tls_verify_mode;
using tarnwick::core::utils::connection_string;
using tarnwick::core::utils::parse_connection_string;
using address_type = connection_string::address_type;
using bootstrap_mode = connection_string::bootstrap_mode;
using namespace std::chrono_literals;

struct expected_node
{
  std::string address;
  std::uint16_t port{ 0 };
  address_type type{ address_type::dns };
  bootstrap_mode mode{ bootstrap_mode::unspecified };
};

expected_node
dns(std::string address, std::uint16_t port = 0, bootstrap_mode mode = bootstrap_mode::unspecified)
{
  return { std::move(address), port, address_type::dns, mode };
}

expected_node
v4(std::string address, std::uint16_t port = 0, bootstrap_mode mode = bootstrap_mode::unspecified)
{
  return { std::move(address), port, address_type::ipv4, mode };
}

expected_node
v6(std::string address, std::uint16_t port = 0, bootstrap_mode mode = bootstrap_mode::unspecified)
{
  return { std::move(address), port, address_type::ipv6, mode };
}

std::string
syntax_error(std::size_t column, const std::string& trailer)
{
  return fmt::format(R"(failed to parse connection string (column: {}, trailer: "{}"))", column, trailer);
}

std::string
unknown(const std::string& key, const std::string& value)
{
  return fmt::format(R"(unknown parameter "{}" in connection string (value "{}"))", key, value);
}

std::string
not_boolean(const std::string& key, const std::string& value)
{
  return fmt::format(
    R"(unable to parse "{}" parameter in connection string (value "{}" cannot be interpreted as a boolean))",
    key,
    value);
}

std::string
bad_duration(const std::string& key, const std::string& value, const std::string& message)
{
  return fmt::format(R"(unable to parse "{}" parameter in connection string (value: "{}"): {})", key, value, message);
}

struct connstr_case
{
  std::string input;
  std::optional<std::string> error{};
  std::vector<expected_node> nodes{};
  std::vector<std::string> warnings{};
  // Further expectations on the record (scheme, bucket, options).
  std::function<void(const connection_string&)> check{};
  // Changes the caller's options before the parse.
  std::function<void(cluster_options&)> prepare{};
};

std::string
printable(const std::string& text)
{
  std::string out;
  for (auto c : text.substr(0, 80)) {
    auto b = static_cast<unsigned char>(c);
    out += (b < 0x20 || b >= 0x7f) ? fmt::format("\\x{:02x}", b) : std::string(1, c);
  }
  return text.size() > 80 ? out + "..." : out;
}

void
expect_defaults_of_scheme(const connection_string& c,
                          const std::string& scheme,
                          bool tls,
                          std::uint16_t port,
                          bootstrap_mode mode)
{
  EXPECT_EQ(c.scheme, scheme);
  EXPECT_EQ(c.tls, tls);
  EXPECT_EQ(c.options.enable_tls, tls);
  EXPECT_EQ(c.default_port, port);
  EXPECT_EQ(c.default_mode, mode);
}

const std::string one_megabyte(1 << 20, 'a');

std::string
repeated(const std::string& piece, std::size_t times)
{
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

std::vector<connstr_case>
cases()
{
  return {
    // Schemes and their defaults.
    { "tarnwick://",
      {},
      {},
      {},
      [](auto& c) { expect_defaults_of_scheme(c, "tarnwick", false, 11210, bootstrap_mode::gcccp); } },
    { "tarnwick://?network=external", {}, {}, {}, [](auto& c) { EXPECT_EQ(c.options.network, "external"); } },
    { "node1:11210",
      {},
      { dns("node1", 11210) },
      {},
      [](auto& c) {
        expect_defaults_of_scheme(c, "tarnwick", false, 11210, bootstrap_mode::gcccp);
        EXPECT_TRUE(c.options.enable_dns_srv);
      } },
    { "tarnwicks://node1,node2",
      {},
      { dns("node1"), dns("node2") },
      {},
      [](auto& c) {
        expect_defaults_of_scheme(c, "tarnwicks", true, 11207, bootstrap_mode::gcccp);
        EXPECT_FALSE(c.options.enable_dns_srv);
      } },
    { "http://node1",
      {},
      { dns("node1") },
      {},
      [](auto& c) { expect_defaults_of_scheme(c, "http", false, 8091, bootstrap_mode::http); } },
    { "https://node1",
      {},
      { dns("node1") },
      {},
      [](auto& c) { expect_defaults_of_scheme(c, "https", true, 18091, bootstrap_mode::http); } },
    { "ftp://node1",
      {},
      { dns("node1") },
      {},
      [](auto& c) { expect_defaults_of_scheme(c, "ftp", false, 0, bootstrap_mode::unspecified); } },
    { "Tarnwicks://node1",
      {},
      { dns("node1") },
      {},
      [](auto& c) { expect_defaults_of_scheme(c, "Tarnwicks", false, 0, bootstrap_mode::unspecified); } },
    { "tarnwick:/node1",
      {},
      { dns("tarnwick") },
      {},
      [](auto& c) {
        EXPECT_EQ(c.scheme, "tarnwick");
        EXPECT_EQ(c.default_bucket_name, "node1");
      } },

    // Separators.
    { "tarnwick://node1;node2", {}, { dns("node1;node2") } },
    { "tarnwick://10.0.0.1;10.0.0.2", {}, { v4("10.0.0.1"), v4("10.0.0.2") } },
    { "tarnwick://node1:11210;node2", {}, { dns("node1", 11210), dns("node2") } },
    { "tarnwick://node1=http;node2", {}, { dns("node1", 0, bootstrap_mode::http), dns("node2") } },
    { "tarnwick://a,,b", {}, { dns("a"), dns("b") } },
    { ",a", {}, { dns("a") } },
    { "a,", {}, { dns("a") } },
    { "a,a", {}, { dns("a"), dns("a") } },

    // Address kinds.
    { "tarnwick://[::1]:18091=http",
      {},
      { v6("::1", 18091, bootstrap_mode::http) },
      {},
      [](auto& c) { EXPECT_FALSE(c.options.enable_dns_srv); } },
    { "[::ffff:10.0.0.1]", {}, { v6("::ffff:10.0.0.1") } },
    { "[fe80::1:2]:11210,[2001:db8::8a2e:370:7334]", {}, { v6("fe80::1:2", 11210), v6("2001:db8::8a2e:370:7334") } },
    { "::1", syntax_error(2, ":1") },
    { "fe80::1", syntax_error(6, ":1"), { dns("fe80") } },
    { "[fe80::1%25eth0]", syntax_error(9, "%25eth0]") },
    { "192.168.1.300", {}, { dns("192.168.1.300") } },
    { "010.0.0.1", {}, { dns("010.0.0.1") } },
    { "10.0.0.1", {}, { v4("10.0.0.1") }, {}, [](auto& c) { EXPECT_FALSE(c.options.enable_dns_srv); } },
    { "1.2.3.4.node", syntax_error(8, ".node"), { v4("1.2.3.4") } },
    { "[V1.fe80]", {}, {} },
    { "[v1]", syntax_error(4, "]") },
    { "[::1", syntax_error(5, "") },
    { "[node1]", syntax_error(2, "node1]") },
    { "node1%41", {}, { dns("node1%41") } },
    { "node1%zz", syntax_error(7, "zz") },
    { "node1%4", syntax_error(8, "") },

    // Ports.
    { "node1:", {}, { dns("node1") } },
    { "node1:0", {}, { dns("node1") } },
    { "node1:65535", {}, { dns("node1", 65535) } },
    { "node1:65536", syntax_error(7, "65536") },
    { "node1:4294967296", syntax_error(7, "4294967296") },
    { "node1:99999999999999999999999", syntax_error(7, "99999999999999999999999") },
    { "a:1,node1:70000", syntax_error(11, "70000"), { dns("a", 1) } },
    { "node1:12x", syntax_error(9, "x"), { dns("node1", 12) } },

    // Bootstrap modes.
    { "node1=GCCCP", {}, { dns("node1", 0, bootstrap_mode::gcccp) } },
    { "node1=MCD", {}, { dns("node1", 0, bootstrap_mode::gcccp) } },
    { "node1=cccp", {}, { dns("node1", 0, bootstrap_mode::gcccp) } },
    { "node1:8091=HtTp", {}, { dns("node1", 8091, bootstrap_mode::http) } },
    { "node1=foo", syntax_error(6, "=foo"), { dns("node1") } },
    { "node1=https", syntax_error(11, "s"), { dns("node1", 0, bootstrap_mode::http) } },

    // Bucket.
    { "node1/b1", {}, { dns("node1") }, {}, [](auto& c) { EXPECT_EQ(c.default_bucket_name, "b1"); } },
    { "tarnwick:///b1", {}, {}, {}, [](auto& c) { EXPECT_EQ(c.default_bucket_name, "b1"); } },
    { "node1/b%2f1:@=,", {}, { dns("node1") }, {}, [](auto& c) { EXPECT_EQ(c.default_bucket_name, "b%2f1:@=,"); } },
    { "node1/b1/b2",
      syntax_error(9, "/b2"),
      { dns("node1") },
      {},
      [](auto& c) { EXPECT_EQ(c.default_bucket_name, "b1"); } },
    { "node1/", syntax_error(7, ""), { dns("node1") }, {}, [](auto& c) { EXPECT_FALSE(c.default_bucket_name); } },

    // Parameters: the grammar.
    { "node1?a=1&a=2", {}, { dns("node1") }, { unknown("a", "2") }, [](auto& c) { EXPECT_EQ(c.params.at("a"), "2"); } },
    { "node1?=x", {}, { dns("node1") }, { unknown("", "x") } },
    { "node1?a=x=y", syntax_error(10, "=y"), { dns("node1") }, { unknown("a", "x") } },
    { "node1?flag", syntax_error(7, "flag"), { dns("node1") } },
    { "node1?a=1&", syntax_error(11, ""), { dns("node1") }, { unknown("a", "1") } },
    { "node1?a=/x:y@z,w;v+u", {}, { dns("node1") }, { unknown("a", "/x:y@z,w;v+u") } },
    { "node1?a=b?c", syntax_error(10, "?c"), { dns("node1") }, { unknown("a", "b") } },
    { "node1?timeout.query_timeout=5s&x",
      syntax_error(32, "x"),
      { dns("node1") },
      {},
      [](auto& c) { EXPECT_EQ(c.options.query_timeout, 5000ms); } },
    { "node1 ", syntax_error(6, " "), { dns("node1") } },

    // Malformed escapes in values never reach the options: the grammar refuses them.
    { "node1?user_agent_extra=%zz",
      syntax_error(25, "zz"),
      { dns("node1") },
      {},
      [](auto& c) { EXPECT_EQ(c.options.user_agent_extra, ""); } },
    { "node1?timeout.query_timeout=1%",
      syntax_error(31, ""),
      { dns("node1") },
      {},
      [](auto& c) { EXPECT_EQ(c.options.query_timeout, 75000ms); } },

    // Bytes outside the grammar.
    // the trailer quoted as errors show a caller's text: control characters and bytes that are no
    // UTF-8 escaped, valid UTF-8 as it is
    { std::string("node1\0node2", 11), syntax_error(6, R"(\x00node2)"), { dns("node1") } },
    { std::string("node1?a=\0", 9), syntax_error(9, R"(\x00)"), { dns("node1") }, { unknown("a", "") } },
    { "n\xc3\xb6"
      "de",
      syntax_error(2,
                   "\xc3\xb6"
                   "de"),
      { dns("n") } },
    { "node1?user_agent_extra=\xff",
      syntax_error(24, R"(\xff)"),
      { dns("node1") },
      {},
      [](auto& c) { EXPECT_EQ(c.options.user_agent_extra, ""); } },
    { "\x80", syntax_error(1, R"(\x80)") },
    { "node1\n\x1b[31mFAKE\x1b[0m\r\t\x7f", syntax_error(6, R"(\n\x1b[31mFAKE\x1b[0m\r\t\x7f)"), { dns("node1") } },

    // Parameters: their values.
    { "tarnwick://node1?timeout.connect_timeout=20s",
      {},
      { dns("node1") },
      {},
      [](auto& c) {
        EXPECT_EQ(c.options.bootstrap_timeout, 20000ms);
        EXPECT_EQ(c.options.connect_timeout, 2000ms);
      } },
    { "node1?timeout.socket_connect_timeout=3s&timeout.dispatch_timeout=1m&timeout.resolve_timeout=250ms",
      {},
      { dns("node1") },
      {},
      [](auto& c) {
        EXPECT_EQ(c.options.connect_timeout, 3000ms);
        EXPECT_EQ(c.options.dispatch_timeout, 60000ms);
        EXPECT_EQ(c.options.resolve_timeout, 250ms);
      } },
    { "node1?timeout.query_timeout=1.5s",
      {},
      { dns("node1") },
      {},
      [](auto& c) { EXPECT_EQ(c.options.query_timeout, 1500ms); } },
    { "node1?timeout.query_timeout=999us",
      {},
      { dns("node1") },
      {},
      [](auto& c) { EXPECT_EQ(c.options.query_timeout, 0ms); } },
    { "node1?timeout.query_timeout=1%2E5s",
      {},
      { dns("node1") },
      {},
      [](auto& c) { EXPECT_EQ(c.options.query_timeout, 1500ms); } },
    { "node1?timeout.query_timeout=-1s",
      {},
      { dns("node1") },
      { bad_duration("timeout.query_timeout", "-1s", "negative durations are not supported: -1s") },
      [](auto& c) { EXPECT_EQ(c.options.query_timeout, 75000ms); } },
    { "node1?config_poll_interval=10",
      {},
      { dns("node1") },
      { bad_duration("config_poll_interval", "10", "missing unit in duration: 10") },
      [](auto& c) { EXPECT_EQ(c.options.config_poll_interval, 2500ms); } },
    { "node1?config_poll_interval=10s&config_poll_floor=100ms",
      {},
      { dns("node1") },
      {},
      [](auto& c) {
        EXPECT_EQ(c.options.config_poll_interval, 10000ms);
        EXPECT_EQ(c.options.config_poll_floor, 100ms);
      } },
    { "node1,node2?enable_dns_srv=yes",
      {},
      { dns("node1"), dns("node2") },
      { R"(parameter "enable_dns_srv" requires single entry in bootstrap nodes list of the connection string, ignoring (value "yes"))" },
      [](auto& c) { EXPECT_FALSE(c.options.enable_dns_srv); } },
    { "node1?enable_dns_srv=yes", {}, { dns("node1") }, {}, [](auto& c) { EXPECT_TRUE(c.options.enable_dns_srv); } },
    { "node1?enable_dns_srv=off", {}, { dns("node1") }, {}, [](auto& c) { EXPECT_FALSE(c.options.enable_dns_srv); } },
    { "10.0.0.1?enable_dns_srv=true",
      {},
      { v4("10.0.0.1") },
      {},
      [](auto& c) { EXPECT_TRUE(c.options.enable_dns_srv); } },
    { "tarnwick://node1,node2",
      {},
      { dns("node1"), dns("node2") },
      {},
      [](auto& c) { EXPECT_FALSE(c.options.enable_dns_srv); } },
    { "tarnwicks://node1",
      {},
      { dns("node1") },
      {},
      [](auto& c) { EXPECT_TRUE(c.options.enable_tls); },
      [](auto& o) { o.enable_tls = false; } },
    { "tarnwick://node1",
      {},
      { dns("node1") },
      {},
      [](auto& c) { EXPECT_FALSE(c.options.enable_tls); },
      [](auto& o) { o.enable_tls = true; } },
    { "node1?dump_configuration=1",
      {},
      { dns("node1") },
      { not_boolean("dump_configuration", "1") },
      [](auto& c) { EXPECT_FALSE(c.options.dump_configuration); } },
    { "node1?dump_configuration=True",
      {},
      { dns("node1") },
      { not_boolean("dump_configuration", "True") },
      [](auto& c) { EXPECT_FALSE(c.options.dump_configuration); } },
    { "node1?dump_configuration=on&enable_clustermap_notification=false&disable_mozilla_ca_certificates=yes"
      "&enable_app_telemetry=yes&preserve_bootstrap_nodes_order=true",
      {},
      { dns("node1") },
      {},
      [](auto& c) {
        EXPECT_TRUE(c.options.dump_configuration);
        EXPECT_FALSE(c.options.enable_clustermap_notification);
        EXPECT_TRUE(c.options.disable_mozilla_ca_certificates);
        EXPECT_TRUE(c.options.enable_app_telemetry);
        EXPECT_TRUE(c.options.preserve_bootstrap_nodes_order);
      } },
    { "node1?security.disable_server_certificate_verification=1",
      {},
      { dns("node1") },
      {},
      [](auto& c) { EXPECT_EQ(c.options.tls_verify, tls_verify_mode::none); } },
    { "node1?security.disable_server_certificate_verification=0",
      {},
      { dns("node1") },
      {},
      [](auto& c) { EXPECT_EQ(c.options.tls_verify, tls_verify_mode::peer); },
      [](auto& o) { o.tls_verify = tls_verify_mode::none; } },
    { "node1?security.disable_server_certificate_verification=2",
      {},
      { dns("node1") },
      { not_boolean("security.disable_server_certificate_verification", "2") },
      [](auto& c) { EXPECT_EQ(c.options.tls_verify, tls_verify_mode::peer); } },
    { "node1?ip_protocol=FORCE_IPV4",
      {},
      { dns("node1") },
      { R"(unable to parse "ip_protocol" parameter in connection string (value "FORCE_IPV4" is not a valid IP protocol preference))" },
      [](auto& c) { EXPECT_EQ(c.options.use_ip_protocol, ip_protocol::any); } },
    { "node1?ip_protocol=force_ipv6",
      {},
      { dns("node1") },
      {},
      [](auto& c) { EXPECT_EQ(c.options.use_ip_protocol, ip_protocol::force_ipv6); } },
    { "node1?network=my%20net&user_agent_extra=my%20app",
      {},
      { dns("node1") },
      {},
      [](auto& c) {
        EXPECT_EQ(c.options.network, "my%20net");
        EXPECT_EQ(c.options.user_agent_extra, "my app");
      } },
    // A value that decodes to a NUL byte is refused like a malformed escape.
    { "node1?user_agent_extra=app%00x",
      {},
      { dns("node1") },
      { bad_duration("user_agent_extra", "app%00x", "malformed percent-encoding") },
      [](auto& c) { EXPECT_EQ(c.options.user_agent_extra, ""); } },
    { "node1?security.trust_only_pem_file=%2Ftmp%2Fca.pem%00.txt&timeout.query_timeout=5s%00",
      {},
      { dns("node1") },
      { bad_duration("security.trust_only_pem_file", "%2Ftmp%2Fca.pem%00.txt", "malformed percent-encoding"),
        bad_duration("timeout.query_timeout", "5s%00", "malformed percent-encoding") },
      [](auto& c) {
        EXPECT_EQ(c.options.trust_certificate, "");
        EXPECT_EQ(c.options.query_timeout, 75000ms);
      } },
    { "node1?app_telemetry_endpoint=ws%3A%2F%2Fh1:8091/p&security.trust_only_pem_file=%2Ftmp%2Fca.pem",
      {},
      { dns("node1") },
      {},
      [](auto& c) {
        EXPECT_EQ(c.options.app_telemetry_endpoint, "ws://h1:8091/p");
        EXPECT_EQ(c.options.trust_certificate, "/tmp/ca.pem");
      } },
    { "node1?security.trust_only_pem_file=",
      {},
      { dns("node1") },
      {},
      [](auto& c) { EXPECT_EQ(c.options.trust_certificate, ""); },
      [](auto& o) { o.trust_certificate = "/etc/ca.pem"; } },
    { "node1?Network=external",
      {},
      { dns("node1") },
      { unknown("Network", "external") },
      [](auto& c) { EXPECT_EQ(c.options.network, "auto"); } },
    { "node1?zeta=1&alpha=2", {}, { dns("node1") }, { unknown("alpha", "2"), unknown("zeta", "1") } },

    // Empty and very long input.
    { "",
      "failed to parse connection string: empty input",
      {},
      {},
      [](auto& c) {
        EXPECT_TRUE(c.options.enable_tls);
        EXPECT_TRUE(c.params.empty());
      },
      [](auto& o) { o.enable_tls = true; } },
    { "tarnwick://" + one_megabyte + "?network=" + one_megabyte,
      {},
      { dns(one_megabyte) },
      {},
      [](auto& c) { EXPECT_EQ(c.options.network, one_megabyte); } },
    { "tarnwick://" + one_megabyte + " ", syntax_error(12 + one_megabyte.size(), " "), { dns(one_megabyte) } },
    { std::string(1 << 20, ','), {}, {} },
    // the trailer whole up to the bound of a host, else by its start (escaped, never cut inside a
    // UTF-8 sequence) and its size
    { "[" + std::string(1 << 20, ':'), syntax_error(4, std::string(64, ':') + "… (1048574 bytes)") },
    { "node1 " + std::string(254, 'x'), syntax_error(6, " " + std::string(254, 'x')), { dns("node1") } },
    { "node1 " + std::string(255, 'x'),
      syntax_error(6, " " + std::string(63, 'x') + "… (256 bytes)"),
      { dns("node1") } },
    { "tarnwick://" + repeated("\xc3\xa9", 1 << 19), syntax_error(12, repeated("\xc3\xa9", 32) + "… (1048576 bytes)") },
    { "tarnwick://x " + repeated("\xc3\xa9", 1 << 19),
      syntax_error(13, " " + repeated("\xc3\xa9", 31) + "… (1048577 bytes)"),
      { dns("x") } },
    { "node1" + std::string(300, '\x1b'),
      syntax_error(6, repeated(R"(\x1b)", 64) + "… (300 bytes)"),
      { dns("node1") } },
    // parameters quoted by the same rule: a value whole up to the bound of a path, the text the
    // duration parser quotes escaped
    { "node1?a=" + std::string(4096, 'v'), {}, { dns("node1") }, { unknown("a", std::string(4096, 'v')) } },
    { "node1?a=" + std::string(5000, 'v'),
      {},
      { dns("node1") },
      { unknown("a", std::string(64, 'v') + "… (5000 bytes)") } },
    { "node1?" + std::string(300, 'k') + "=1",
      {},
      { dns("node1") },
      { unknown(std::string(64, 'k') + "… (300 bytes)", "1") } },
    { "node1?timeout.query_timeout=1%1b%5bJm%0a",
      {},
      { dns("node1") },
      { bad_duration("timeout.query_timeout", "1%1b%5bJm%0a", R"(unknown unit \x1b[Jm\n in duration 1\x1b[Jm\n)") },
      [](auto& c) { EXPECT_EQ(c.options.query_timeout, 75000ms); } },
  };
}

TEST(ConnectionString, Table)
{
  for (const auto& test : cases()) {
    SCOPED_TRACE(printable(test.input));
    cluster_options options{};
    if (test.prepare) {
      test.prepare(options);
    }
    const auto c = parse_connection_string(test.input, options);
    EXPECT_EQ(c.input, test.input);
    EXPECT_EQ(c.error, test.error);
    ASSERT_EQ(c.bootstrap_nodes.size(), test.nodes.size());
    for (std::size_t i = 0; i < test.nodes.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(c.bootstrap_nodes[i].address, test.nodes[i].address);
      EXPECT_EQ(c.bootstrap_nodes[i].port, test.nodes[i].port);
      EXPECT_EQ(c.bootstrap_nodes[i].type, test.nodes[i].type);
      EXPECT_EQ(c.bootstrap_nodes[i].mode, test.nodes[i].mode);
    }
    EXPECT_EQ(c.warnings, test.warnings);
    if (test.check) {
      test.check(c);
    }
  }
}

// A record of one node made by other means than the grammar, with one parameter applied.
connection_string
applied(const std::string& key, const std::string& value)
{
  connection_string c{};
  c.bootstrap_nodes.push_back({ "node1", 0, address_type::dns, bootstrap_mode::unspecified });
  c.params[key] = value;
  tarnwick::core::utils::apply_parameters(c);
  return c;
}

// The parameter step on records made by other means than the grammar: values with malformed
// escapes warn and leave the options.
TEST(ConnectionString, MalformedEscapesLeaveOptions)
{
  struct escape_case
  {
    std::string key;
    std::string value;
    // the value as the warning quotes it, when not as given
    std::optional<std::string> shown{};
  };
  const std::vector<escape_case> table{
    { "user_agent_extra", "%zz" },
    { "user_agent_extra", "abc%4" },
    { "app_telemetry_endpoint", "%" },
    { "security.trust_only_pem_file", "%-1" },
    { "timeout.query_timeout", "1%zzs" },
    { "config_poll_floor", "%" },
    { "user_agent_extra", "app%00x" },
    { "user_agent_extra", "%00" },
    { "app_telemetry_endpoint", "ws://h%00/p" },
    { "security.trust_only_pem_file", "/tmp/ca.pem%00.txt" },
    { "timeout.query_timeout", "1s%00" },
    { "user_agent_extra", std::string("app\0x", 5), R"(app\x00x)" },
  };
  for (const auto& test : table) {
    SCOPED_TRACE(test.key + "=" + test.value);
    const auto c = applied(test.key, test.value);
    ASSERT_EQ(c.warnings.size(), 1U);
    EXPECT_EQ(c.warnings[0], bad_duration(test.key, test.shown.value_or(test.value), "malformed percent-encoding"));
    const cluster_options defaults{};
    EXPECT_EQ(c.options.user_agent_extra, defaults.user_agent_extra);
    EXPECT_EQ(c.options.app_telemetry_endpoint, defaults.app_telemetry_endpoint);
    EXPECT_EQ(c.options.trust_certificate, defaults.trust_certificate);
    EXPECT_EQ(c.options.query_timeout, defaults.query_timeout);
    EXPECT_EQ(c.options.config_poll_floor, defaults.config_poll_floor);
  }
}

// No text of the parse quotes a secret: what the trailer holds of a URL's user information (up to
// the trailer's last "@"), and the value of a parameter whose name holds "password", "passwd",
// "pwd", "secret" or "token" in any case, show as "***". The column, the hosts after the "@", the
// path and every other value read as before.
TEST(ConnectionString, SecretsAreNeverQuoted)
{
  struct secret_case
  {
    std::string input;
    std::optional<std::string> error{};
    std::vector<std::string> warnings{};
    // none of these is in the error or a warning
    std::vector<std::string> secrets{};
  };
  const std::string long_password(1 << 20, 'S');
  const std::vector<secret_case> table{
    { "tarnwick://alice:S3cretPa55@127.0.0.1", syntax_error(18, "***@127.0.0.1"), {}, { "S3cretPa55" } },
    { "tarnwick://127.0.0.1?password=S3cretPa55", {}, { unknown("password", "***") }, { "S3cretPa55" } },

    // User information: a password holding ":", "@", ",", "/" or "?" stops the parse early, or
    // reads as a port, a bucket or parameters; all of it up to the last "@" is masked.
    { "tarnwick://alice:Qx:7z@Wv9k@node1:11210/b1?network=external",
      syntax_error(18, "***@node1:11210/b1?network=external"),
      {},
      { "Qx", "7z", "Wv9k" } },
    { "tarnwick://alice:4455@9r7x@node1", syntax_error(22, "***@node1"), {}, { "9r7x" } },
    { "tarnwick://alice:Kq,9v/8?m@node1/b1", syntax_error(18, "***@node1/b1"), {}, { "Kq", "9v", "8?m" } },
    { "tarnwick://alice:Gt@5?w@node1", syntax_error(18, "***@node1"), {}, { "Gt", "5?w" } },
    { "tarnwick://node1,alice:Hx7q@node2;node3", syntax_error(24, "***@node2;node3"), {}, { "Hx7q" } },
    { "tarnwick://alice:Hx7q@node1,bob:Jw3z@node2", syntax_error(18, "***@node2"), {}, { "Hx7q", "Jw3z" } },
    // the text before the last "@" whatever it looks like, since a password may hold anything
    { "tarnwick://h st?app_telemetry_endpoint=ws://me@h2", syntax_error(13, "***@h2") },
    // bounded once masked: neither the password nor its size shows
    { "tarnwick://alice:" + long_password + "@node1", syntax_error(18, "***@node1"), {}, { "SSSS", "1048" } },
    { "tarnwick://alice:Hx7q@" + std::string(300, 'x'),
      syntax_error(18, "***@" + std::string(60, 'x') + "… (304 bytes)"),
      {},
      { "Hx7q" } },

    // Parameters: the name as written, the value masked; other parameters quoted as before.
    { "tarnwick://node1?Password=Mv4tQ&API_TOKEN=Tk9Lp&db_pwd=Dp2Wx&user=alice",
      {},
      { unknown("API_TOKEN", "***"), unknown("Password", "***"), unknown("db_pwd", "***"), unknown("user", "alice") },
      { "Mv4tQ", "Tk9Lp", "Dp2Wx" } },
    { "tarnwick://node1?Passwd=Pw8Rt&client_SECRET=Cs5Nv&region=north7",
      {},
      { unknown("Passwd", "***"), unknown("client_SECRET", "***"), unknown("region", "north7") },
      { "Pw8Rt", "Cs5Nv" } },
    // a trailer that begins inside a secret value, or that holds one
    { "tarnwick://node1?password=Mv4 tQ&x=1",
      syntax_error(30, "***&x=1"),
      { unknown("password", "***") },
      { "Mv4", "tQ" } },
    { "tarnwick://node1?token=Ab12%q7", syntax_error(29, "***"), {}, { "Ab12", "q7" } },
    { "tarnwick://h st/b1?pwd=Zk4Lm&region=north7", syntax_error(13, " st/b1?pwd=***&region=north7"), {}, { "Zk4Lm" } },

    // A key is read with its escapes decoded: "pass%77ord" is "password", "to%6Ben" is "token".
    { "tarnwick://node1?pass%77ord=Rw5Jd&x=1", syntax_error(18, "pass%77ord=***&x=1"), {}, { "Rw5Jd" } },
    { "tarnwick://h st?region=north7&to%6Ben=Fy3Vb",
      syntax_error(13, " st?region=north7&to%6Ben=***"),
      {},
      { "Fy3Vb" } },
    // A value that is a URL itself: its user information and secret values where they stand, all
    // of it when they are escaped.
    { "tarnwick://h st?app_telemetry_endpoint=ws://h2:9/x?token=Tq4Wn&region=north7",
      syntax_error(13, " st?app_telemetry_endpoint=ws://h2:9/x?token=***&region=north7"),
      {},
      { "Tq4Wn" } },
    { "tarnwick://h st?app_telemetry_endpoint=ws%3A%2F%2Fu%3AQz7Rk%40127.0.0.1%3A9%2Fx&region=north7",
      syntax_error(13, " st?app_telemetry_endpoint=***&region=north7"),
      {},
      { "Qz7Rk" } },
    { "tarnwick://h st?app_telemetry_endpoint=ws%3A%2F%2Fh2%3A9%2Fx%3Fapi%5Ftoken%3DTq4Wn",
      syntax_error(13, " st?app_telemetry_endpoint=***"),
      {},
      { "Tq4Wn" } },
    // the same value in a warning
    { "tarnwick://node1?collector=ws%3A%2F%2Fu%3AQz7Rk%40h2&region=north7",
      {},
      { unknown("collector", "***"), unknown("region", "north7") },
      { "Qz7Rk" } },
  };
  for (const auto& test : table) {
    SCOPED_TRACE(printable(test.input));
    const auto c = parse_connection_string(test.input);
    EXPECT_EQ(c.error, test.error);
    EXPECT_EQ(c.warnings, test.warnings);
    for (const auto& secret : test.secrets) {
      EXPECT_EQ(c.error.value_or("").find(secret), std::string::npos) << secret;
      for (const auto& warning : c.warnings) {
        EXPECT_EQ(warning.find(secret), std::string::npos) << secret;
      }
    }
  }

  // Keys and values that the grammar would refuse, in records made by other means: a key is
  // decoded before the check, and a value's secret before a malformed escape is still masked.
  struct record_case
  {
    std::string key;
    std::string value;
    std::string warning;
  };
  const std::vector<record_case> records{
    { "pass%77ord", "Hn2Xs", unknown("pass%77ord", "***") },
    { "client%5Fsecre%74", "Hn2Xs", unknown("client%5Fsecre%74", "***") },
    { "PW%44", "Hn2Xs", unknown("PW%44", "***") },
    { "db%5Fp%77d", "Hn2Xs", unknown("db%5Fp%77d", "***") },
    { "app_telemetry_endpoint",
      "wss%3A%2F%2Fu%3AHn2Xs%40h2%G",
      bad_duration("app_telemetry_endpoint", "***", "malformed percent-encoding") },
    { "app_telemetry_endpoint",
      "ws://h2/x?to%6Ben=Hn2Xs%zz",
      bad_duration("app_telemetry_endpoint", "***", "malformed percent-encoding") },
  };
  for (const auto& test : records) {
    SCOPED_TRACE(test.key + "=" + test.value);
    const auto c = applied(test.key, test.value);
    EXPECT_EQ(c.warnings, std::vector<std::string>{ test.warning });
  }
}
} // namespace
