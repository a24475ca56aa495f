#include "core/utils/secret_masking.hxx"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using tarnwick::core::utils::holds_secret;
using tarnwick::core::utils::is_secret_parameter;
using tarnwick::core::utils::masked_url;
using tarnwick::core::utils::masked_value;

// The names people give secrets, as logging filters know them, in the forms they take; and names
// that hold no secret, among them every parameter that the connection string knows.
TEST(SecretMasking, NamesOfSecrets)
{
  const std::vector<std::string> secret{
    "password",   "passwd",        "pwd",           "secret",    "token",        "Password",
    "PASSWD",     "db_pwd",        "client_SECRET", "API_TOKEN", "access_token", "refresh_token",
    "passphrase", "pass",          "db_pass",       "api_key",   "apikey",       "API-Key",
    "x-api-key",  "private_key",   "privateKey",    "key",       "access_key",   "secretKey",
    "auth",       "authorization", "Authorization", "oauth",     "auth_header",  "credentials",
    "credential", "bearer",        "bearer_token",  "signature", "sig",          "url_sig",
    "pw",         "db_pw",         "pass%77ord",    "api%5Fkey", "PW%44",        "%61uth",
  };
  for (const auto& name : secret) {
    EXPECT_TRUE(is_secret_parameter(name)) << name;
  }
  const std::vector<std::string> plain{
    // the connection string's own parameters
    "security.trust_only_pem_file",
    "security.disable_server_certificate_verification",
    "timeout.connect_timeout",
    "timeout.dispatch_timeout",
    "timeout.query_timeout",
    "timeout.resolve_timeout",
    "timeout.socket_connect_timeout",
    "ip_protocol",
    "config_poll_interval",
    "config_poll_floor",
    "enable_dns_srv",
    "network",
    "user_agent_extra",
    "dump_configuration",
    "enable_clustermap_notification",
    "disable_mozilla_ca_certificates",
    "enable_app_telemetry",
    "app_telemetry_endpoint",
    "preserve_bootstrap_nodes_order",
    // the options the open's line shows
    "nameserver",
    "trust_only_pem_string",
    "trust_certificate",
    // names that merely come near
    "user",
    "region",
    "bucket",
    "key_path",
    "keys_only",
    "upward",
    "design",
    "",
  };
  for (const auto& name : plain) {
    EXPECT_FALSE(is_secret_parameter(name)) << name;
  }
}

struct masked_case
{
  std::string text;
  std::string shown;
};

// A URL as a log line quotes it: user information with a password or without one, and the value of
// a secret key wherever it stands, in the query, after a "?" in a value, or in a fragment.
TEST(SecretMasking, UrlsShowNoSecret)
{
  const std::vector<masked_case> table{
    { "ws://u:Pw7@h:9/x", "ws://***@h:9/x" },
    { "ws://UsrTok91@127.0.0.1:9/x", "ws://***@127.0.0.1:9/x" },
    { "ws://UsrTok@localhost", "ws://***@localhost" },
    { "ws://127.0.0.1?token=QryTok72", "ws://127.0.0.1?token=***" },
    { "ws://127.0.0.1?access_token=QryTok72", "ws://127.0.0.1?access_token=***" },
    { "ws://127.0.0.1?x=1&secret=QryTok72", "ws://127.0.0.1?x=1&secret=***" },
    { "ws://127.0.0.1:9#token=FrgTok3", "ws://127.0.0.1:9#token=***" },
    { "ws://h/x#a=1&api_key=FrgTok3&b=2", "ws://h/x#a=1&api_key=***&b=2" },
    { "ws://h/x?a=1#token=FrgTok3", "ws://h/x?a=1#token=***" },
    { "ws://h/x?a=1?signature=Sg4&b=2", "ws://h/x?a=1?signature=***&b=2" },
    { "ws://h/x?a=xtoken=Tk5", "ws://h/x?a=xtoken=***" },
    // a secret value runs on past "?", "#" and "=" up to the next "&"
    { "ws://h?pass=a?b#c=d&e=f", "ws://h?pass=***&e=f" },
    { "ws://h?bearer=&e=f", "ws://h?bearer=&e=f" },
    // a value that is a URL: its own user information, all of it when escaped
    // (the text's own user information runs up to its last "@")
    { "ws://h?next=ws://u:Pw8@h2/y&e=f", "ws://***@h2/y&e=f" },
    { "tarnwick://h?next=ws://u:Pw8@h2/y&e=f", "tarnwick://***@h2/y&e=f" },
    { "ws://h?next=ws%3A%2F%2Fu%3APw8%40h2&e=f", "ws://h?next=***&e=f" },
    // no secret: as it is
    { "ws://127.0.0.1:9/x", "ws://127.0.0.1:9/x" },
    { "ws://h/x?region=north7#top", "ws://h/x?region=north7#top" },
    { "ws://h/x?keys_only=true", "ws://h/x?keys_only=true" },
    { "", "" },
  };
  for (const auto& c : table) {
    EXPECT_EQ(masked_url(c.text), c.shown) << c.text;
  }
}

// An option's value as every text shows it: whole for a secret name or an escaped secret, its
// secrets where they stand otherwise, and as it is when it holds none.
TEST(SecretMasking, ValuesOfOptions)
{
  struct value_case
  {
    std::string key;
    std::string value;
    std::string shown;
  };
  const std::vector<value_case> table{
    { "network", "ws://u:SeCr3tN4@h", "ws://***@h" },
    { "network", "ws%3A%2F%2Fu%3ASeCr3tN4%40h", "***" },
    { "user_agent_extra", "ws://u:SeCr3tN2@h", "ws://***@h" },
    { "user_agent_extra", "app/1.0 ws://h?token=Tk9", "app/1.0 ws://h?token=***" },
    { "app_telemetry_endpoint", "ws://127.0.0.1:9#token=FrgTok3", "ws://127.0.0.1:9#token=***" },
    { "api_key", "SeCr3tJ1", "***" },
    { "passphrase", "SeCr3tJ2", "***" },
    // without a scheme an "@" names no user
    { "network", "u:p@h", "u:p@h" },
    { "network", "north7?next=ws://u:Pw8@h2/y&e=f", "north7?next=ws://***@h2/y&e=f" },
    { "security.trust_only_pem_file", "/tmp/a@b/ca.pem", "/tmp/a@b/ca.pem" },
    { "network", "external", "external" },
    { "user_agent_extra", "app/1.0 (north7)", "app/1.0 (north7)" },
    { "network", "", "" },
  };
  for (const auto& c : table) {
    EXPECT_EQ(masked_value(c.key, c.value), c.shown) << c.key << "=" << c.value;
    if (!is_secret_parameter(c.key)) {
      // what holds a secret is what is masked
      EXPECT_EQ(holds_secret(c.value), c.shown != c.value) << c.key << "=" << c.value;
    }
  }
}

// Texts of a megabyte are masked in one pass, whatever they repeat.
TEST(SecretMasking, MegabyteTexts)
{
  std::string keys = "ws://h/x?";
  while (keys.size() < (1U << 20)) {
    keys += "token=a=";
  }
  EXPECT_EQ(masked_url(keys), "ws://h/x?token=***");

  std::string pairs = "ws://h/x?";
  while (pairs.size() < (1U << 20)) {
    pairs += "a=b&";
  }
  EXPECT_EQ(masked_url(pairs), pairs);

  std::string marks = "ws://h/x?";
  marks.append(1U << 20, '?');
  marks += "pwd=Zk4";
  EXPECT_EQ(masked_url(marks), marks.substr(0, marks.size() - 3) + "***");
}
} // namespace
