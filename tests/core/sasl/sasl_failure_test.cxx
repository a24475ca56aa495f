#include "core/crypto/random_generator_provider.hxx"
#include "core/sasl/client.hxx"
#include "core/sasl/unknown_mechanism.hxx"

#include "tests/support/log_capture.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

using tarnwick::core::RandomGeneratorProvider;
using tarnwick::core::sasl::ClientContext;
using tarnwick::core::sasl::error;

namespace {
// RFC 7677's exchange (user "user", password "pencil"), which every step row below starts from
// or alters.
const std::string rfc_client_nonce = "rOprNGfwEbeRWgbNEkqO";
const std::string rfc_server_first =
  "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
const std::string rfc_server_final = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

enum class random_source
{
  usable,
  cannot_open,
  cannot_fill
};

class failing_platform : public RandomGeneratorProvider::platform
{
public:
  explicit failing_platform(random_source mode)
    : mode_(mode)
  {
  }
  int open() override { return mode_ == random_source::cannot_open ? EIO : 0; }
  bool fill(void* /* destination */, std::uint32_t /* size */) override { return false; }

private:
  random_source mode_;
};

enum class stage
{
  construct,
  start,
  server_first,
  server_final
};

// One row: the input to alter and the expected outcome, set with the chained setters below.
struct failure_case
{
  std::string situation;
  std::vector<std::string> mechanisms{ "SCRAM-SHA256" };
  std::string user{ "user" };
  random_source random{ random_source::usable };
  std::optional<std::string> server_first{};
  std::optional<std::string> server_final{};
  bool password_throws{ false };
  // What should happen, at which stage: a status, or an exception as "type: what".
  stage failing_stage{ stage::server_first };
  std::optional<error> status{};
  std::string exception{};
  // The error-level line that should be logged ("" for none at all).
  std::string error_log{};

  failure_case& offer(std::vector<std::string> names)
  {
    mechanisms = std::move(names);
    return *this;
  }
  failure_case& user_name(std::string name)
  {
    user = std::move(name);
    return *this;
  }
  failure_case& with_random(random_source mode)
  {
    random = mode;
    return *this;
  }
  failure_case& first(std::string message)
  {
    server_first = std::move(message);
    return *this;
  }
  // Also moves the expected failure to the server-final stage.
  failure_case& final(std::string message)
  {
    server_final = std::move(message);
    failing_stage = stage::server_final;
    return *this;
  }
  failure_case& throwing_password()
  {
    password_throws = true;
    return *this;
  }
  failure_case& at(stage where)
  {
    failing_stage = where;
    return *this;
  }
  failure_case& fails(error expected)
  {
    status = expected;
    return *this;
  }
  failure_case& throws(std::string expected)
  {
    exception = std::move(expected);
    return *this;
  }
  failure_case& logs(std::string line)
  {
    error_log = std::move(line);
    return *this;
  }
};

failure_case
row(std::string situation)
{
  failure_case c;
  c.situation = std::move(situation);
  return c;
}

struct outcome
{
  stage reached{ stage::construct };
  std::optional<error> status{};
  std::string exception{};
};

outcome
run(const failure_case& c)
{
  outcome o;
  try {
    auto username = [&c] { return c.user; };
    auto password = [&c]() -> std::string {
      if (c.password_throws) {
        throw std::runtime_error("password store unavailable");
      }
      return "pencil";
    };
    std::unique_ptr<ClientContext> context;
    if (c.random == random_source::usable) {
      context = std::make_unique<ClientContext>(username, password, c.mechanisms, rfc_client_nonce);
    } else {
      RandomGeneratorProvider::setPlatformForTesting(std::make_shared<failing_platform>(c.random));
      try {
        context = std::make_unique<ClientContext>(username, password, c.mechanisms);
      } catch (...) {
        RandomGeneratorProvider::setPlatformForTesting(nullptr);
        throw;
      }
      RandomGeneratorProvider::setPlatformForTesting(nullptr);
    }
    o.reached = stage::start;
    if (const auto [status, _] = context->start(); status != error::OK) {
      o.status = status;
      return o;
    }
    if (!c.server_first) {
      return o;
    }
    o.reached = stage::server_first;
    if (const auto [status, _] = context->step(*c.server_first); status != error::CONTINUE) {
      o.status = status;
      return o;
    }
    if (!c.server_final) {
      return o;
    }
    o.reached = stage::server_final;
    o.status = context->step(*c.server_final).first;
  } catch (const tarnwick::core::sasl::unknown_mechanism& e) {
    o.exception = std::string("unknown_mechanism: ") + e.what();
  } catch (const std::system_error& e) {
    o.exception = std::string("system_error: ") + e.what();
  } catch (const std::bad_alloc& e) {
    o.exception = "bad_alloc";
  } catch (const std::logic_error& e) {
    o.exception = std::string("logic_error: ") + e.what();
  } catch (const std::runtime_error& e) {
    o.exception = std::string("runtime_error: ") + e.what();
  }
  return o;
}

// The values that the row's exchange carries, long enough not to turn up by chance: the client's
// nonce and every server attribute but the iteration count and the error text, which the lines may
// quote.
std::vector<std::string>
exchanged_values(const failure_case& c)
{
  std::vector<std::string> values{ rfc_client_nonce };
  for (const auto& message : { c.server_first, c.server_final }) {
    if (!message) {
      continue;
    }
    std::size_t start = 0;
    while (start <= message->size()) {
      const auto end = std::min(message->find(',', start), message->size());
      const auto part = message->substr(start, end - start);
      const auto value = part.size() > 2 && part[1] == '=' ? part.substr(2) : part;
      if (part.rfind("i=", 0) != 0 && part.rfind("e=", 0) != 0 && value.size() >= 8) {
        values.push_back(value);
      }
      start = end + 1;
    }
  }
  return values;
}

// Runs the row and checks its stage, status or exception, and its last error-level log line.
void
expect_outcome(const failure_case& c)
{
  SCOPED_TRACE(c.situation);
  tarnwick::test::log_capture logs;
  const auto o = run(c);
  EXPECT_EQ(o.reached, c.failing_stage);
  if (c.status) {
    EXPECT_TRUE(o.exception.empty()) << o.exception;
    ASSERT_TRUE(o.status.has_value());
    EXPECT_EQ(*o.status, *c.status) << to_string(*o.status);
  } else {
    EXPECT_EQ(o.exception, c.exception);
  }
  const auto lines = logs.at(tarnwick::core::logger::level::err);
  if (c.error_log.empty()) {
    EXPECT_TRUE(lines.empty()) << lines.front();
  } else {
    // A decoding failure of the server-final message also logs the decoder's own line first.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.error_log);
  }
  // No line at any level holds a nonce, the salt or a signature of the exchange.
  for (const auto& record : logs.take()) {
    for (const auto& value : exchanged_values(c)) {
      EXPECT_EQ(record.message.find(value), std::string::npos) << record.message;
    }
  }
}

std::string
replaced(std::string text, const std::string& from, const std::string& to)
{
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(SaslFailures, EveryFailureOutcome)
{
  const std::vector<failure_case> cases = {
    // Construction.
    row("no known mechanism in the list")
      .offer({ "scram-sha1", "GSSAPI" })
      .at(stage::construct)
      .throws("unknown_mechanism: unknown mechanism"),
    row("empty mechanism list").offer({}).at(stage::construct).throws("unknown_mechanism: unknown mechanism"),
    row("random source cannot be created")
      .with_random(random_source::cannot_open)
      .at(stage::construct)
      .throws("system_error: RandomGeneratorProvider::Failed to initialize random generator: " +
              std::system_category().message(EIO)),
    row("random bytes unavailable")
      .with_random(random_source::cannot_fill)
      .at(stage::construct)
      .throws("bad_alloc")
      .logs("failed to generate server nonce"),

    // The client-first message.
    row("user name with a multibyte character")
      .user_name("caf\xc3\xa9")
      .at(stage::start)
      .throws("runtime_error: sasl_prep: Multibyte UTF-8 is not implemented yet"),
    row("user name with a control character")
      .user_name("us\ter")
      .at(stage::start)
      .throws("runtime_error: sasl_prep: control characters is not allowed"),

    // The server-first message.
    row("step on PLAIN")
      .offer({ "PLAIN" })
      .first("r=x")
      .throws("logic_error: tw::sasl::mechanism::plain::ClientBackend::step(): Plain auth should not call step"),
    row("empty server message").first("").fails(error::BAD_PARAM),
    row("server-first without '='")
      .first("abc")
      .fails(error::BAD_PARAM)
      .logs("decode attribute list of 3 bytes failed at byte 0: no '=' (decoded: [])"),
    row("server-first with a two-character key")
      .first("rr=x")
      .fails(error::BAD_PARAM)
      .logs("decode attribute list of 4 bytes failed at byte 0: no key is multichar (decoded: [])"),
    row("server-first with an empty key")
      .first("=x")
      .fails(error::BAD_PARAM)
      .logs("decode attribute list of 2 bytes failed at byte 0: no key is multichar (decoded: [])"),
    row("server-first with a repeated key")
      .first("r=a,r=b")
      .fails(error::BAD_PARAM)
      .logs("decode attribute list of 7 bytes failed at byte 4: key [r] is multichar (decoded: [r (1 byte)])"),
    row("server-first with an unknown key").first(rfc_server_first + ",m=1").fails(error::BAD_PARAM),
    row("iteration count without digits")
      .first(replaced(rfc_server_first, "i=4096", "i=abc"))
      .fails(error::BAD_PARAM)
      .logs("iteration count [abc] in server message is not a positive decimal number"),
    row("iteration count beyond 32 bits")
      .first(replaced(rfc_server_first, "i=4096", "i=4294967296"))
      .fails(error::BAD_PARAM)
      .logs("iteration count [4294967296] in server message is above the limit of 1000000"),
    row("salt with a character outside base64")
      .first(replaced(rfc_server_first, "s=W22ZaJ0SNY7soEsUEjb6gQ==", "s=W22ZaJ0SNY7so-sUEjb6gQ=="))
      .fails(error::BAD_PARAM),
    row("salt that is not whole base64 groups")
      .first(replaced(rfc_server_first, "s=W22ZaJ0SNY7soEsUEjb6gQ==", "s=W22"))
      .fails(error::BAD_PARAM),
    row("combined nonce with a character outside printable ASCII")
      .first(replaced(rfc_server_first, "%hvY", "%\x01hvY"))
      .fails(error::BAD_PARAM),
    row("server-first without i")
      .first(replaced(rfc_server_first, ",i=4096", ""))
      .fails(error::BAD_PARAM)
      .logs("missing r/s/i in server message"),
    row("server-first without s")
      .first(replaced(rfc_server_first, ",s=W22ZaJ0SNY7soEsUEjb6gQ==", ""))
      .fails(error::BAD_PARAM)
      .logs("missing r/s/i in server message"),
    row("server-first without r")
      .first("s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096")
      .fails(error::BAD_PARAM)
      .logs("missing r/s/i in server message"),
    row("combined nonce not beginning with the client nonce")
      .first(replaced(rfc_server_first, "rOpr", "ROPR"))
      .fails(error::BAD_PARAM)
      .logs("server nonce of 50 bytes does not begin with the client nonce of 20 bytes"),
    row("iteration count zero")
      .first(replaced(rfc_server_first, "i=4096", "i=0"))
      .fails(error::BAD_PARAM)
      .logs("iteration count [0] in server message is not a positive decimal number"),
    row("password callback throws")
      .first(rfc_server_first)
      .throwing_password()
      .throws("runtime_error: password store unavailable"),

    // The server-final message.
    row("empty server-final message").first(rfc_server_first).final("").fails(error::BAD_PARAM),
    row("server-final not decodable")
      .first(rfc_server_first)
      .final("v")
      .fails(error::BAD_PARAM)
      .logs("SCRAM: failed to decode server-final-message"),
    row("server-final with e (tested before v)")
      .first(rfc_server_first)
      .final("e=other-error," + rfc_server_final)
      .fails(error::FAIL)
      .logs("failed to authenticate: other-error"),
    row("server-final without v")
      .first(rfc_server_first)
      .final("x=1")
      .fails(error::BAD_PARAM)
      .logs("syntax error server final message is missing 'v'"),
    row("server signature differing only in letter case")
      .first(rfc_server_first)
      .final("v=6RRItrbI23wPrr/WTUP+MmHuzuN/Db5NltjrSJL95g4=")
      .fails(error::FAIL)
      .logs("incorrect ServerKey received"),
    row("server signature of another password")
      .first(rfc_server_first)
      .final("v=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")
      .fails(error::FAIL)
      .logs("incorrect ServerKey received"),
  };

  for (const auto& c : cases) {
    expect_outcome(c);
  }
}

// The control row for the table above: the unaltered exchange succeeds.
TEST(SaslFailures, UnalteredExchangeSucceeds)
{
  const failure_case good = row("RFC 7677").first(rfc_server_first).final(rfc_server_final);
  tarnwick::test::log_capture logs;
  const auto o = run(good);
  EXPECT_EQ(o.reached, stage::server_final);
  EXPECT_EQ(o.status, error::OK);
  EXPECT_TRUE(o.exception.empty()) << o.exception;
  EXPECT_TRUE(logs.at(tarnwick::core::logger::level::err).empty());
}

// The key derivation runs on the caller's thread for as many rounds as the server asks: only a
// plain positive decimal up to the limit is taken, and nothing is derived for anything else.
TEST(SaslFailures, IterationCountIsAPositiveDecimalWithinTheLimit)
{
  const std::string not_a_number = "is not a positive decimal number";
  const std::string too_large = "is above the limit of 1000000";
  const std::vector<std::pair<std::string, std::string>> counts{
    { "", not_a_number },
    { "-1", not_a_number },
    { "-4294967295", not_a_number },
    { "+4096", not_a_number },
    { " 4096", not_a_number },
    { "4096 ", not_a_number },
    { "\t4096", not_a_number },
    { "12x", not_a_number },
    { "0x10", not_a_number },
    { "4 096", not_a_number },
    { "00", not_a_number },
    { "1000001", too_large },
    { "4294967295", too_large },
    { "18446744073709551617", too_large },
    { std::string(10'000, '9'), too_large },
  };
  for (const auto& [count, reason] : counts) {
    expect_outcome(row("i=" + count)
                     .first(replaced(rfc_server_first, "i=4096", "i=" + count))
                     .fails(error::BAD_PARAM)
                     .logs("iteration count [" + count + "] in server message " + reason));
  }
}
} // namespace
