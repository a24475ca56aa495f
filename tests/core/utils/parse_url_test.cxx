#include "core/utils/parse_url.hxx"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using tarnwick::core::utils::parse_url;

struct url_case {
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
    { "ws://user@h:1", "ws", "user@h", 1, "" },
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
    "h://host",          // one-letter scheme
    "1ws://host",        // scheme must start with a letter
    "ws://host/p?q=1",   // query
    "ws://host/p#f",     // fragment
    "ws://host:",        // empty port
    "ws://host:x",
    "ws://[::1]:80",     // ':' in the host
    "ws:/host",
    "ws://",
    "ws://host:65536",   // beyond the port range
    "ws://host:4294967376", // 2^32 + 80: would wrap in a 32-bit conversion
    "ws://host:99999999999999999999999",
  };
  for (const auto& text : texts) {
    const auto url = parse_url(text);
    EXPECT_EQ(url.scheme, "") << text;
    EXPECT_EQ(url.host, "") << text;
    EXPECT_EQ(url.port, 0) << text;
    EXPECT_EQ(url.path, "") << text;
  }
}
} // namespace
