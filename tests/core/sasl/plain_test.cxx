#include "core/sasl/client.hxx"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using tarnwick::core::sasl::ClientContext;
using tarnwick::core::sasl::error;

namespace {
TEST(SaslPlain, MessageIsNulUserNulPassword)
{
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
    { "u", "p" },
    { "", "" },
    // Neither text is prepared or checked.
    { "us\ter,=", "pa\xc3\xa9ss\0word"s },
  };
  for (const auto& [user, password] : cases) {
    int password_calls = 0;
    ClientContext context([&user = user] { return user; },
                          [&password = password, &password_calls] {
                            ++password_calls;
                            return password;
                          },
                          { "PLAIN" });
    const auto [status, message] = context.start();
    EXPECT_EQ(status, error::OK);
    EXPECT_EQ(message, "\0"s + user + "\0"s + password);
    EXPECT_EQ(password_calls, 1);
  }
}

TEST(SaslPlain, OneCharacterNamesGiveFourBytes)
{
  ClientContext context([] { return std::string("a"); }, [] { return std::string("b"); }, { "PLAIN" });
  const auto message = context.start().second;
  ASSERT_EQ(message.size(), 4U);
  EXPECT_EQ(message[0], '\0');
  EXPECT_EQ(message[1], 'a');
  EXPECT_EQ(message[2], '\0');
  EXPECT_EQ(message[3], 'b');
}
} // namespace
