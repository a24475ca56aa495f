/*
 * Checks the version and build details the library reports about itself: parsing of version text,
 * the build facts as a map, as JSON and as one line, and the user agents built from them. Values
 * that depend on the build machine are tested for presence, type or agreement with each other, not
 * for fixed content. JSON results are parsed back, which also proves that they are well formed.
 */
#include "core/meta/version.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {
using namespace tarnwick::core;

// Accepted text is three numbers, an optional pre-release part and an optional commit count with a
// g-prefixed hash; other text gives an empty string. Only the last number before the hash is the
// count, so 1.2.3-5-7-gabc keeps 5 as pre-release and becomes 1.2.3-5+7.1.abc. A count of 0 drops
// the suffix.
TEST(ParseVersionText, Table)
{
  struct row
  {
    const char* input;
    const char* expected;
  };
  const row rows[] = {
    { "", "" },
    { "unknown", "" },
    { "1.2.3", "1.2.3" },
    { "1.2.3-beta.1", "1.2.3-beta.1" },
    { "1.2.3-beta.1-7-gabc123", "1.2.3-beta.1+7.1.abc123" },
    { "1.2.3-7-gabc123", "1.2.3+7.1.abc123" },
    { "1.2.3-0-gabc123", "1.2.3" },
    { "1.2", "" },
    { "v1.2.3", "" },
    { "1.2.3-", "" },
    { "1.2.3-99999999999-gabc", "1.2.3" }, // a commit count beyond 32 bits counts as none
    { "abcdef0", "" },
    { "1.2.3.4", "" },
    { "1.2.3-beta_2.rc1", "1.2.3-beta_2.rc1" },
    { "1.2.3-beta..1", "" },
    { "1.2.3-beta-gabc", "" },
    { "1.2.3-7-g", "" },
    { "1.2.3-7-habc", "" },
    { "1.2.3-beta-7-gabc-x", "" },
    { "1.2.3-5-7-gabc", "1.2.3-5+7.1.abc" },
    { "1..3", "" },
  };
  for (const auto& r : rows) {
    EXPECT_EQ(meta::parse_version_text(r.input), r.expected) << r.input;
  }
}

TEST(BuildInfo, JsonTypesAndKeys)
{
  auto info = nlohmann::json::parse(meta::build_info_json());
  ASSERT_TRUE(info.is_object());
  EXPECT_EQ(info["version_major"], 1);
  EXPECT_TRUE(info["version_minor"].is_number_integer());
  EXPECT_EQ(info["snapshot"], false);
  // These two are the text "true", unlike snapshot, which is a real boolean.
  EXPECT_EQ(info["static_target"], "true");
  EXPECT_EQ(info["quellar"], "true");
  EXPECT_TRUE(info["mozilla_ca_bundle_size"].is_number_integer());
  EXPECT_EQ(info["mozilla_ca_bundle_embedded"], info["mozilla_ca_bundle_size"] != 0);
  EXPECT_EQ(info["txns_forward_compat_protocol_version"], "2.0");
  EXPECT_EQ(info["semver"], meta::sdk_semver());
  for (const char* key : { "build_timestamp",
                           "platform",
                           "cpu",
                           "cxx",
                           "openssl_runtime",
                           "fmt",
                           "spdlog",
                           "asio",
                           "snappy",
                           "llhttp",
                           "hdr_histogram_c",
                           "openssl_default_cert_dir",
                           "__cplusplus" }) {
    // Stops the test before the index below, which would insert a null entry for a missing key.
    ASSERT_TRUE(info.contains(key)) << key;
    EXPECT_TRUE(info[key].is_string()) << key;
  }
  // Keys come out in byte order.
  std::string previous;
  for (const auto& [key, value] : info.items()) {
    EXPECT_LT(previous, key);
    previous = key;
  }
  // The map and the JSON must carry the same number of facts.
  EXPECT_EQ(meta::build_info().size(), info.size());
}

TEST(BuildInfo, LineAndIdentifiers)
{
  auto line = meta::build_info_line();
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(line.rfind("rev=\"", 0), 0U) << line;
  EXPECT_NE(line.find("\", compiler=\""), std::string::npos);
  EXPECT_NE(line.find("\", system=\""), std::string::npos);
  EXPECT_NE(line.find("\", date=\""), std::string::npos);
  EXPECT_EQ(meta::sdk_id(), "cxx/" + meta::sdk_semver());
  EXPECT_EQ(meta::sdk_identifier().rfind("cxx/1.1.1", 0), 0U);
  // Equal addresses show that both calls return a reference to the same stored string.
  EXPECT_EQ(&meta::sdk_identifier(), &meta::sdk_identifier());
}

TEST(UserAgent, HttpReplacesLineBreaks)
{
  auto agent = meta::http_user_agent("client-1", "session-2", "extra\ntext\r!");
  EXPECT_EQ(agent.find('\n'), std::string::npos);
  EXPECT_EQ(agent.find('\r'), std::string::npos);
  EXPECT_NE(agent.find(";client/client-1;session/session-2;"), std::string::npos);
  EXPECT_EQ(agent.rfind("nodejs/1.0.2 (cxx/", 0), 0U);
  // Each line break turns into one space and the rest of the text is kept.
  EXPECT_NE(agent.find(";extra text !)"), std::string::npos);
  EXPECT_EQ(agent.back(), ')');
  // Empty extra text must not leave a dangling separator before the bracket.
  EXPECT_EQ(meta::http_user_agent("c", "s", "").find(";)"), std::string::npos);
}

TEST(UserAgent, McbpCutsToMaximum)
{
  const std::string extra(1000, 'x');
  // A maximum of 0 means no limit, so all 1000 characters stay.
  auto full = nlohmann::json::parse(meta::mcbp_user_agent("c1", "s1", extra, 0));
  EXPECT_EQ(full["i"], "c1/s1");
  EXPECT_EQ(full["a"].get<std::string>().size() > 1000, true);

  auto cut_text = meta::mcbp_user_agent("c1", "s1", extra, 250);
  // The cut fills the limit exactly, yet the result still parses and the agent keeps its closing
  // bracket, so the shortening happens inside the agent's text.
  EXPECT_EQ(cut_text.size(), 250U);
  auto cut = nlohmann::json::parse(cut_text);
  EXPECT_EQ(cut["a"].get<std::string>().back(), ')');
  EXPECT_EQ(cut_text.rfind("{\"a\":", 0), 0U);

  // Too small for even the cut: the short agent, which has no extra text.
  auto tiny = nlohmann::json::parse(meta::mcbp_user_agent("c1", "s1", extra, 30));
  // The search also rules out the cxx/ prefix, as that contains an x too.
  EXPECT_EQ(tiny["a"].get<std::string>().find('x'), std::string::npos);
  // Below the size of the id alone: the full agent, uncut.
  auto below = nlohmann::json::parse(meta::mcbp_user_agent("c1", "s1", extra, 5));
  // The id c1/s1 takes 5 characters before any JSON around it, so a limit of 5 cannot be met and
  // is ignored.
  EXPECT_EQ(below["a"], full["a"]);
  // Line breaks in the extra text are escaped, never raw.
  EXPECT_NE(meta::mcbp_user_agent("c", "s", "a\nb", 0).find("a\\nb"), std::string::npos);
}
} // namespace
