#include "core/origin.hxx"
#include "core/utils/connection_string.hxx"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {
using tarnwick::core::utils::parse_connection_string;

// Texts near the grammar, so that mutations reach deep into it.
const std::vector<std::string> seeds{
  "tarnwick://node1:11210=gcccp,node2;10.0.0.1:8091=http/bucket?network=external&timeout.query_timeout=1.5s",
  "tarnwicks://[::ffff:10.0.0.1]:11207,[V1.fe80]?enable_dns_srv=true&ip_protocol=force_ipv4",
  "https://a,,b;c/b%20x?user_agent_extra=my%20app&security.disable_server_certificate_verification=1",
  "node1?timeout.connect_timeout=20s&config_poll_floor=10ms&a=/x:y@z,w;v+u",
  "[2001:db8::8a2e:370:7334]:65535=MCD",
};

constexpr std::string_view alphabet{ "abcxyzAZ019:/?&=,;.[]%-_~!$'()*+@vV \x00\x7f\x80\xff" };

std::string
random_text(std::mt19937& rng)
{
  std::uniform_int_distribution<std::size_t> length(0, 64);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() + 255);
  std::string text(length(rng), '\0');
  for (auto& c : text) {
    const auto i = pick(rng);
    c = static_cast<char>(i < alphabet.size() ? alphabet[i] : i - alphabet.size());
  }
  return text;
}

std::string
mutate(std::string text, std::mt19937& rng)
{
  std::uniform_int_distribution<int> operations(1, 4);
  const int count = operations(rng);
  for (int n = 0; n < count; ++n) {
    std::uniform_int_distribution<std::size_t> position(0, text.size());
    const auto at = position(rng);
    const auto symbol = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
    switch (operations(rng)) {
      case 1:
        text.insert(at, 1, symbol);
        break;
      case 2:
        if (at < text.size()) {
          text.erase(at, 1);
        }
        break;
      case 3:
        if (at < text.size()) {
          text[at] = symbol;
        }
        break;
      default:
        text.insert(at, text.substr(at / 2, 8));
        break;
    }
  }
  return text;
}

// The parse never throws and always yields a record that the origin can take; syntax errors come
// back in the record's own form.
void
check(const std::string& text)
{
  tarnwick::core::utils::connection_string record;
  ASSERT_NO_THROW(record = parse_connection_string(text)) << text;
  EXPECT_EQ(record.input, text);
  if (record.error) {
    EXPECT_EQ(record.error->rfind("failed to parse connection string", 0), 0U) << *record.error;
  }
  for (const auto& node : record.bootstrap_nodes) {
    EXPECT_FALSE(node.address.empty());
  }
  tarnwick::core::origin origin{ {}, record };
  EXPECT_EQ(origin.nodes().size(), record.bootstrap_nodes.size());
  ASSERT_NO_THROW((void)origin.to_json());
}

TEST(ConnectionStringFuzz, RandomAndMutatedTextsNeverThrow)
{
  std::mt19937 rng{ 20240611 };
  for (int i = 0; i < 4000; ++i) {
    check(random_text(rng));
  }
  for (const auto& seed : seeds) {
    check(seed);
    std::string text = seed;
    for (int i = 0; i < 2000; ++i) {
      text = (i % 16 == 0) ? seed : mutate(text, rng);
      check(text);
    }
  }
}
} // namespace
