#include "core/sasl/client.hxx"
#include "core/sasl/error.hxx"
#include "core/sasl/mechanism.hxx"
#include "core/sasl/unknown_mechanism.hxx"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <string>
#include <vector>

using tarnwick::core::sasl::error;
using tarnwick::core::sasl::Mechanism;
using tarnwick::core::sasl::selectMechanism;

namespace {
TEST(SaslMechanism, StrongestOfferedMechanismWinsWhereverItStands)
{
  const std::pair<std::vector<std::string>, Mechanism> cases[] = {
    { { "PLAIN", "SCRAM-SHA256", "SCRAM-SHA512" }, Mechanism::SCRAM_SHA512 },
    { { "PLAIN", "SCRAM-SHA1" }, Mechanism::SCRAM_SHA1 },
    { { "SCRAM-SHA1", "SCRAM-SHA256" }, Mechanism::SCRAM_SHA256 },
    { { "PLAIN" }, Mechanism::PLAIN },
    { { "GSSAPI", "scram-sha512", "PLAIN", "OAUTHBEARER" }, Mechanism::PLAIN },
    { { "SCRAM-SHA-256", "SCRAM-SHA1 ", "SCRAM-SHA1" }, Mechanism::SCRAM_SHA1 },
  };
  for (const auto& [names, expected] : cases) {
    EXPECT_EQ(selectMechanism(names), expected) << fmt::format("{}", fmt::join(names, ","));
  }
}

TEST(SaslMechanism, NoUsableNameThrows)
{
  const std::vector<std::string> cases[] = { {}, { "scram-sha1" }, { "SCRAM-SHA-1", "plain" } };
  for (const auto& names : cases) {
    try {
      static_cast<void>(selectMechanism(names));
      FAIL() << "selected from " << names.size() << " names";
    } catch (const tarnwick::core::sasl::unknown_mechanism& e) {
      EXPECT_STREQ(e.what(), "unknown mechanism");
    }
  }
}

TEST(SaslMechanism, ContextNamesTheChosenMechanism)
{
  const std::pair<std::vector<std::string>, std::string> cases[] = {
    { { "SCRAM-SHA512" }, "SCRAM-SHA512" },
    { { "SCRAM-SHA256" }, "SCRAM-SHA256" },
    { { "SCRAM-SHA1" }, "SCRAM-SHA1" },
    { { "PLAIN" }, "PLAIN" },
  };
  for (const auto& [names, expected] : cases) {
    tarnwick::core::sasl::ClientContext context(
      [] { return std::string("u"); }, [] { return std::string("p"); }, names);
    EXPECT_EQ(context.getName(), expected);
  }
}

TEST(SaslError, DisplayNames)
{
  const std::pair<int, const char*> cases[] = {
    { 0, "ok" },
    { 1, "continue" },
    { 2, "fail" },
    { 3, "bad_param" },
    { 4, "no_mem" },
    { 5, "no_mech" },
    { 6, "no_user" },
    { 7, "password_error" },
    { 8, "no_rbac_profile" },
    { 9, "auth_provider_died" },
    { 10, "unknown" },
    { -1, "unknown" },
  };
  for (const auto& [value, name] : cases) {
    EXPECT_EQ(tarnwick::core::sasl::to_string(static_cast<error>(value)), name);
    EXPECT_EQ(fmt::format("{}", static_cast<error>(value)), name);
  }
}
} // namespace
