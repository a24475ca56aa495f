#include "core/utils/parse_url.hxx"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using tarnwick::core::utils::parse_url;

struct url_case
{
  std::string text;
  std::string scheme;
  std::string host;
  std::uint16_t port;
  std::string path;
};

TEST(ParseUrl, SplitsSchemeHostPortAndPath)
{
  const std::vector<url_case> cases{
    { "ws://h1:8091/p", "ws", "h1", 8091, "/p" },
    { "https://example.com", "https", "example.com", 443, "" },
    { "wss://h", "wss", "h", 443, "" },
    { "http://h/", "http", "h", 80, "/" },
    { "ws://h/a/b", "ws", "h", 80, "/a/b" },
    { "HTTPS://h", "HTTPS", "h", 80, "" }, // the 443 default is for the exact lower-case names
    { "tarnwick+x.y-z://h:0", "tarnwick+x.y-z", "h", 0, "" },
    { "ws://h:65535", "ws", "h", 65535, "" },
    { "ws://h:0000080/x", "ws", "h", 80, "/x" },
    { "a1://h", "a1", "h", 80, "" },
    { "ab://h:1/", "ab", "h", 1, "/" },
    { "ws://h//", "ws", "h", 80, "//" },
    { "ws://h/p:q@r", "ws", "h", 80, "/p:q@r" },
    { "ws://h:080", "ws", "h", 80, "" },
    // Before the first '/' or ':' every byte but '@', '?' and '#' belongs to the host.
    { "ws://a b ", "ws", "a b ", 80, "" },
    { "ws://a\nb", "ws", "a\nb", 80, "" },
    { std::string{ "ws://a\0b/\0", 10 }, "ws", std::string{ "a\0b", 3 }, 80, std::string{ "/\0", 2 } },
    { "ws://h\xc3\xa9/\xff", "ws", "h\xc3\xa9", 80, "/\xff" },
    { "ws://h/p\n", "ws", "h", 80, "/p\n" },
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.text);
    EXPECT_EQ(url.scheme, c.scheme) << c.text;
    EXPECT_EQ(url.host, c.host) << c.text;
    EXPECT_EQ(url.port, c.port) << c.text;
    EXPECT_EQ(url.path, c.path) << c.text;
  }
}

TEST(ParseUrl, AnythingElseGivesTheEmptyResult)
{
  const std::vector<std::string> texts{
    "",
    "h://host",   // one-letter scheme
    "1ws://host", // scheme must start with a letter
    // a host part that is no host name: user information, a query or a fragment
    "ws://user@h:1",
    "ws://UsrTok91@127.0.0.1:9/x",
    "ws://u:p@h",
    "ws://@h",
    "ws://h@",
    "ws://h?q=1",
    "ws://127.0.0.1?token=QryTok72",
    "ws://h?",
    "ws://h#f",
    "ws://h#",
    "ws://a?b/c",
    "ws://a#b:80",
    "ws://host/p?q=1", // query
    "ws://host/p#f",   // fragment
    "ws://host:",      // empty port
    "ws://host:x",
    "ws://[::1]:80", // ':' in the host
    "ws:/host",
    "ws://",
    "ws://host:65536",      // beyond the port range
    "ws://host:4294967376", // 2^32 + 80: would wrap in a 32-bit conversion
    "ws://host:99999999999999999999999",
    "ws://host:80?q", // a port ends at '/' or the end
    "ws://host:80#f",
    "ws://host:8 0",
    "ws://host:+80",
    "ws://host:-1",
    "ws://host:80:81",
    "ws://host:1:",
    "ws:///p", // empty host
    "ws://:80",
    "ws://h/p/q?",
    "ws://h/#",
    " ws://h",
    "w_s://h",
    "w s://h",
    "w\xc3\xa9://h",
    "ws:\\\\h",
    "ws//h",
    "://h",
    "ws",
    "ws:",
    "ws:/",
    std::string{ "w\0://h", 6 },
  };
  for (const auto& text : texts) {
    const auto url = parse_url(text);
    EXPECT_EQ(url.scheme, "") << text;
    EXPECT_EQ(url.host, "") << text;
    EXPECT_EQ(url.port, 0) << text;
    EXPECT_EQ(url.path, "") << text;
  }
}
// Telemetry endpoints come from connection strings and server maps: a text of any length is split
// without exhausting the stack.
TEST(ParseUrl, MegabyteTexts)
{
  const std::string long_host(1 << 20, 'h');
  const std::string long_path = "/" + std::string(1 << 20, 'p');

  auto url = parse_url("ws://" + long_host + ":8091" + long_path);
  EXPECT_EQ(url.scheme, "ws");
  EXPECT_EQ(url.host, long_host);
  EXPECT_EQ(url.port, 8091);
  EXPECT_EQ(url.path, long_path);

  url = parse_url(std::string(1 << 20, 'w') + "://h");
  EXPECT_EQ(url.scheme.size(), std::size_t{ 1 } << 20);
  EXPECT_EQ(url.host, "h");

  for (const auto& refused : { "ws://" + long_host + ":x",
                               "ws://h:" + std::string(1 << 20, '0') + "x",
                               "ws://h" + long_path + "?",
                               std::string(1 << 20, ':') }) {
    url = parse_url(refused);
    EXPECT_EQ(url.host, "");
    EXPECT_EQ(url.port, 0);
  }
}
} // namespace
