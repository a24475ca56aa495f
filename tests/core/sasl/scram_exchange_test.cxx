/*
 * Drives ClientContext through whole SCRAM exchanges, playing the server with prepared messages.
 * The order is start(), which yields the client's first message, then step() with the server's
 * first message, which yields the client's proof, then step() with the server's final message,
 * which ends the exchange. Expected bytes come from published examples or from a separate
 * computation under node. Most tests pass a fixed client nonce, since a random one would make the
 * messages differ from run to run.
 */
#include "core/sasl/client.hxx"

#include "tests/core/sasl/scram_oracle.hxx"
#include "tests/support/log_capture.hxx"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

using tarnwick::core::sasl::ClientContext;
using tarnwick::core::sasl::error;

namespace {
struct published_exchange
{
  const char* name;
  const char* mechanism;
  std::string client_nonce;
  std::string client_first;
  std::string server_first;
  std::string client_final;
  std::string server_final;
};

// The example exchanges of RFC 7677 section 3 (SCRAM-SHA-256) and RFC 5802 section 5 (SCRAM-SHA-1):
// user "user", password "pencil".
TEST(ScramExchange, PublishedExchangesByteForByte)
{
  // "biws" in client_final is the base64 of "n,,", the header that opens client_first, and its r
  // value repeats the server's combined nonce unchanged. A mistake in any of these shows up in the
  // compared text, and one in the key derivation shows up in p.
  const published_exchange exchanges[] = {
    { "RFC 7677",
      "SCRAM-SHA256",
      "rOprNGfwEbeRWgbNEkqO",
      "n,,n=user,r=rOprNGfwEbeRWgbNEkqO",
      "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",
      "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=",
      "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=" },
    { "RFC 5802",
      "SCRAM-SHA1",
      "fyko+d2lbbFgONRv9qkxdawL",
      "n,,n=user,r=fyko+d2lbbFgONRv9qkxdawL",
      "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096",
      "c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=",
      "v=rmF9pqV8S7suAoZWja4dJRkFsKQ=" },
  };
  for (const auto& e : exchanges) {
    SCOPED_TRACE(e.name);
    int password_calls = 0;
    // The password callback counts its calls so that the test can tell at which step the password
    // is fetched.
    ClientContext context([] { return std::string("user"); },
                          [&password_calls] {
                            ++password_calls;
                            return std::string("pencil");
                          },
                          { e.mechanism },
                          e.client_nonce);
    EXPECT_EQ(context.getName(), e.mechanism);

    const auto [start_status, client_first] = context.start();
    EXPECT_EQ(start_status, error::OK);
    EXPECT_EQ(client_first, e.client_first);
    // The first message carries only the user name and nonce, so the password must not have been
    // asked for yet. It is needed once the server has sent the salt and iteration count, and then
    // exactly once.
    EXPECT_EQ(password_calls, 0);

    const auto [first_status, client_final] = context.step(e.server_first);
    EXPECT_EQ(first_status, error::CONTINUE);
    EXPECT_EQ(client_final, e.client_final);
    EXPECT_EQ(password_calls, 1);

    // OK here means that the client accepted the server's signature; there is nothing left to
    // send, so the reply is empty.
    const auto [final_status, nothing] = context.step(e.server_final);
    EXPECT_EQ(final_status, error::OK);
    EXPECT_TRUE(nothing.empty());
  }
}

// In each row, mechanism selects the client's algorithm and hash names the same one for node, so
// the two must agree or the proofs cannot match.
struct oracle_row
{
  const char* mechanism;
  const char* hash;
  std::string user;
  std::string password;
  std::string client_nonce;
  std::string server_first_suffix; // after "r=" + client nonce
  std::uint32_t iterations;        // what the server's "i" text stands for
};

// SCRAM-SHA512 has no published example; these exchanges are checked against an independent
// computation with node:crypto (scram_oracle.mjs), together with SHA-1 and SHA-256 rows and the
// corners of user-name escaping and iteration-count reading.
TEST(ScramExchange, MatchesAnIndependentComputation)
{
  // The 200-byte password is longer than the 128-byte block of SHA-512, so HMAC has to hash the
  // key first. The row after it has an empty password, a server that adds nothing to the nonce,
  // and a count with leading zeros, "007", that must be read as 7. "p,a=s" holds the characters
  // that are escaped in a user name but must enter the key derivation as they are.
  const oracle_row rows[] = {
    { "SCRAM-SHA512", "sha512", "user", "pencil", "cnonce", "snonce,s=c2FsdA==,i=4096", 4096 },
    { "SCRAM-SHA512", "sha512", "Quartermaster", "password", "0x01 0x02", "XYZ,s=QSXCR+Q6sek8bf92,i=1", 1 },
    { "SCRAM-SHA512", "sha512", "x,y=z", "p,a=s", "abc", "def,s=AAAAAAAAAAAAAAAAAAAAAA==,i=10", 10 },
    { "SCRAM-SHA512", "sha512", "u", std::string(200, 'p'), "n", "n,s=QQ==,i=12", 12 },
    { "SCRAM-SHA512", "sha512", "u", "", "n", ",s=QQ==,i=007", 7 },
    { "SCRAM-SHA256", "sha256", "x,y=z", "pencil", "fixed", "more,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=100", 100 },
    { "SCRAM-SHA1", "sha1", "user", "pencil", "fixed", "more,s=QSXCR+Q6sek8bf92,i=1000000", 1000000 },
    // The parameters of RFC 5802's example exchange (SCRAM-SHA-1, user "user", password "pencil").
    { "SCRAM-SHA1",
      "sha1",
      "user",
      "pencil",
      "fyko+d2lbbFgONRv9qkxdawL",
      "3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096",
      4096 },
  };
  // Filled in the order of rows, so that one index serves rows, cases and answers in the loop
  // below. The whole batch goes to node in a single run.
  std::vector<tarnwick::test::scram_oracle_case> cases;
  for (const auto& r : rows) {
    cases.push_back(
      { r.hash, r.user, r.password, r.client_nonce, "r=" + r.client_nonce + r.server_first_suffix, r.iterations });
  }
  const auto answers = tarnwick::test::ask_scram_oracle(cases);
  // Asserted because answers is indexed by the positions of cases.
  ASSERT_EQ(answers.size(), cases.size());

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].server_first);
    const auto& row = rows[i];
    ClientContext context(
      [&row] { return row.user; }, [&row] { return row.password; }, { row.mechanism }, row.client_nonce);
    EXPECT_EQ(context.start().second, answers[i].client_first);
    const auto [status, client_final] = context.step(cases[i].server_first);
    EXPECT_EQ(status, error::CONTINUE);
    EXPECT_EQ(client_final, answers[i].client_final);
    // The server's final message is the one node computed, so OK shows that the client derives the
    // same server signature.
    EXPECT_EQ(context.step(answers[i].server_final).first, error::OK);
  }
}

TEST(ScramExchange, RandomClientNonceIsEightHexGroups)
{
  // Eight groups of "0x" and two lower-case hexadecimal digits, separated by single spaces.
  const auto is_hex_nonce = [](const std::string& nonce) {
    // Eight groups of four characters and seven spaces between them make 8 * 4 + 7 = 39.
    if (nonce.size() != 39) {
      return false;
    }
    for (std::size_t i = 0; i < nonce.size(); ++i) {
      const char c = nonce[i];
      // A group and its space span five characters, so i % 5 gives the place within a group;
      // places 2 and 3 are the digits. The last index is 38, and 38 % 5 = 3, so the nonce ends on
      // a digit and not on a space.
      const bool ok = i % 5 == 0   ? c == '0'
                      : i % 5 == 1 ? c == 'x'
                      : i % 5 == 4 ? c == ' '
                                   : std::isxdigit(c) && !std::isupper(c);
      if (!ok) {
        return false;
      }
    }
    return true;
  };
  std::string previous;
  for (const char* mechanism : { "SCRAM-SHA1", "SCRAM-SHA256", "SCRAM-SHA512" }) {
    // No nonce is passed here, which makes the context generate one.
    ClientContext context([] { return std::string("u"); }, [] { return std::string("p"); }, { mechanism });
    // An owned string, because previous carries it into the next turn, after this turn's context
    // is gone.
    const std::string message{ context.start().second };
    ASSERT_EQ(message.rfind("n,,n=u,r=", 0), 0U) << message;
    // "n,,n=u,r=" is nine characters long, so the nonce starts at index 9.
    EXPECT_TRUE(is_hex_nonce(message.substr(9))) << message;
    EXPECT_EQ(message.size(), std::string("n,,n=u,r=").size() + 39);
    // The text before the nonce is the same for the three mechanisms, so two messages can differ
    // only in the nonce. The first turn compares with an empty string and passes trivially.
    EXPECT_NE(message, previous);
    previous = message;
  }
}

TEST(ScramExchange, UserNameIsEscapedAndPasswordIsNot)
{
  // Left unescaped, the comma would end the n attribute early and "y=z" would read as an attribute
  // of its own.
  ClientContext context(
    [] { return std::string("x,y=z"); }, [] { return std::string("p"); }, { "SCRAM-SHA256" }, "nonce");
  EXPECT_EQ(context.start().second, "n,,n=x=2Cy=3Dz,r=nonce");
}

// The combined nonce is the client's own nonce with the server's part appended (RFC 5802); a
// server that answers with any other nonce is not answering this exchange.
TEST(ScramExchange, CombinedNonceMustBeginWithTheClientNonce)
{
  // The client nonce has 22 bytes. The third row is its first 21 bytes, which catches a comparison
  // limited to the shorter length; the fourth contains all of it, but from index 1, which catches
  // a plain search.
  const std::pair<std::string, error> cases[] = {
    { "fyko+d2lbbFgONRv9qkxeJ", error::CONTINUE }, // the server added nothing
    { "fyko+d2lbbFgONRv9qkxeJabc", error::CONTINUE },
    { "fyko+d2lbbFgONRv9qkxe", error::BAD_PARAM }, // a prefix of the client nonce
    { "Xfyko+d2lbbFgONRv9qkxeJ", error::BAD_PARAM },
    { "abc", error::BAD_PARAM },
  };
  for (const auto& [nonce, expected] : cases) {
    SCOPED_TRACE(nonce);
    tarnwick::test::log_capture logs;
    ClientContext context([] { return std::string("user"); },
                          [] { return std::string("pencil"); },
                          { "SCRAM-SHA1" },
                          "fyko+d2lbbFgONRv9qkxeJ");
    context.start();
    EXPECT_EQ(context.step("r=" + nonce + ",s=QSXCR+Q6sek8bf92,i=1").first, expected);
    if (expected == error::BAD_PARAM) {
      ASSERT_EQ(logs.at(tarnwick::core::logger::level::err).size(), 1U);
      // the lengths, not the nonces
      EXPECT_EQ(logs.at(tarnwick::core::logger::level::err)[0],
                "server nonce of " + std::to_string(nonce.size()) +
                  " bytes does not begin with the client nonce of 22 bytes");
    }
  }
}

TEST(ScramExchange, EveryMessageAfterAStoredServerFirstIsTheServerFinal)
{
  tarnwick::test::log_capture logs;
  ClientContext context([] { return std::string("user"); },
                        [] { return std::string("pencil"); },
                        { "SCRAM-SHA1" },
                        "fyko+d2lbbFgONRv9qkxeJ");
  context.start();
  // The r, s and i values are well formed, so the refusal is due to the extra m attribute. The
  // message still counts as the server's first one, which decides how the next step() reads its
  // input.
  EXPECT_EQ(context.step("r=fyko+d2lbbFgONRv9qkxeJ,s=QSXCR+Q6sek8bf92,i=1,m=x").first, error::BAD_PARAM);
  // Not read as a server-first message (it has no r, s or i): the server's error ends the exchange.
  EXPECT_EQ(context.step("e=invalid-proof").first, error::FAIL);
  // The capture spans both steps, so this also shows that the BAD_PARAM above adds no record at
  // the error level.
  EXPECT_EQ(logs.at(tarnwick::core::logger::level::err),
            std::vector<std::string>{ "failed to authenticate: invalid-proof" });
}
} // namespace
