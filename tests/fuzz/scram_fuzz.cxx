// SCRAM server messages against a client state with a fixed nonce. The input's first byte picks
// the variant; the rest is the server-first message, a newline, and the server-final message, in
// which "$V" stands for the server signature that the exchange so far calls for. Every step ends
// in one of the client's status values; the client-final message is the one the exchange calls
// for, computed here from the server-first message; and the exchange succeeds only on the right
// server signature, and always on it alone.

#include "core/crypto/base64.hxx"
#include "core/crypto/digest.hxx"
#include "core/crypto/pbkdf2.hxx"
#include "core/sasl/client.hxx"
#include "tests/fuzz/fuzz_check.hxx"

#include <array>
#include <optional>
#include <string>

namespace {
using namespace tarnwick::core;
using sasl::error;
using tarnwick::fuzz::check;

constexpr std::string_view client_nonce = "fyko+d2lbbFgONRv9qkxdawL";
constexpr std::string_view user = "user";
constexpr std::string_view password = "pencil";
// A larger count would only make the run slow: PBKDF2 runs once per input.
constexpr std::uint64_t max_fuzzed_iterations = 10'000;

struct variant
{
  std::string_view name;
  crypto::Algorithm algorithm;
};
constexpr std::array<variant, 3> variants{ {
  { "SCRAM-SHA1", crypto::Algorithm::SHA1 },
  { "SCRAM-SHA256", crypto::Algorithm::SHA256 },
  { "SCRAM-SHA512", crypto::Algorithm::SHA512 },
} };

// The first value of one attribute in a "k=v,k=v" message.
std::optional<std::string_view>
attribute(std::string_view message, char key)
{
  std::size_t at = 0;
  while (at <= message.size()) {
    const std::size_t comma = std::min(message.find(',', at), message.size());
    const auto item = message.substr(at, comma - at);
    if (item.size() >= 2 && item[0] == key && item[1] == '=') {
      return item.substr(2);
    }
    at = comma + 1;
  }
  return std::nullopt;
}

// The iteration count as a lenient reader takes it (white space, a sign, leading digits), to keep
// counts that make PBKDF2 slow out of the run; nothing when no reading gives a number.
std::optional<std::uint64_t>
lenient_count(std::string_view text)
{
  std::size_t at = text.find_first_not_of(" \t\n\v\f\r");
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  bool negative = false;
  if (text[at] == '+' || text[at] == '-') {
    negative = text[at] == '-';
    ++at;
  }
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
    value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(text[at] - '0'), 1ULL << 40U);
  }
  if (digits == 0) {
    return std::nullopt;
  }
  return negative && value != 0 ? std::uint64_t{ 1 } << 32U : value;
}

bool
slow_count(std::string_view server_first)
{
  std::size_t at = 0;
  while (at <= server_first.size()) {
    const std::size_t comma = std::min(server_first.find(',', at), server_first.size());
    const auto item = server_first.substr(at, comma - at);
    if (item.size() >= 2 && item[0] == 'i' && item[1] == '=') {
      const auto count = lenient_count(item.substr(2));
      if (count && *count > max_fuzzed_iterations) {
        return true;
      }
    }
    at = comma + 1;
  }
  return false;
}

std::string
xor_bytes(std::string a, std::string_view b)
{
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    a[i] = static_cast<char>(a[i] ^ b[i]);
  }
  return a;
}

void
replace_all(std::string& text, std::string_view from, std::string_view to)
{
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool
is_client_status(error status)
{
  return status == error::OK || status == error::CONTINUE || status == error::FAIL || status == error::BAD_PARAM;
}
} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size == 0) {
    return 0;
  }
  const auto& [name, algorithm] = variants[data[0] % variants.size()];
  const auto messages = tarnwick::fuzz::as_text(data + 1, size - 1);
  const std::size_t newline = messages.find('\n');
  const std::string server_first{ messages.substr(0, newline) };
  std::string server_final{ newline == std::string_view::npos ? std::string_view{} : messages.substr(newline + 1) };
  if (slow_count(server_first)) {
    return 0;
  }

  sasl::ClientContext client{ [] { return std::string{ user }; },
                              [] { return std::string{ password }; },
                              { std::string{ name } },
                              std::string{ client_nonce } };
  const auto [start_status, client_first] = client.start();
  check(start_status == error::OK, "the client-first message is built");
  const std::string client_first_bare = std::string{ client_first }.substr(3);
  check(client_first_bare == "n=" + std::string{ user } + ",r=" + std::string{ client_nonce },
        "the client-first message names the user and the nonce");

  const auto [first_status, client_final] = client.step(server_first);
  check(is_client_status(first_status), "the server-first message ends in a client status");
  check(first_status != error::OK, "the server-first message never completes the exchange");
  if (first_status != error::CONTINUE) {
    return 0;
  }

  // What the exchange calls for, from the server-first message alone.
  const auto nonce = attribute(server_first, 'r');
  const auto salt = attribute(server_first, 's');
  const auto count = attribute(server_first, 'i');
  check(nonce && salt && count, "the client continues only on a nonce, a salt and a count");
  check(nonce->substr(0, client_nonce.size()) == client_nonce, "the server nonce extends the client's");
  const auto iterations = lenient_count(*count);
  check(iterations && *iterations > 0 && *iterations <= max_fuzzed_iterations, "the client continues on a count");
  const auto salted =
    crypto::PBKDF2_HMAC(algorithm, password, base64::decode_to_string(*salt), static_cast<std::uint32_t>(*iterations));
  const std::string without_proof = "c=biws,r=" + std::string{ *nonce };
  const std::string auth_message = client_first_bare + "," + server_first + "," + without_proof;
  const auto client_key = crypto::HMAC(algorithm, salted, "Client Key");
  const auto proof =
    xor_bytes(client_key, crypto::HMAC(algorithm, crypto::digest(algorithm, client_key), auth_message));
  check(client_final == without_proof + ",p=" + base64::encode(proof), "the client-final message carries the proof");

  const auto signature =
    base64::encode(crypto::HMAC(algorithm, crypto::HMAC(algorithm, salted, "Server Key"), auth_message));
  replace_all(server_final, "$V", signature);
  const auto [final_status, nothing] = client.step(server_final);
  check(is_client_status(final_status) && final_status != error::CONTINUE,
        "the server-final message ends the exchange with a client status");
  check(nothing.empty(), "the client has nothing to send after the server-final message");
  if (final_status == error::OK) {
    check(attribute(server_final, 'v') == std::optional<std::string_view>{ signature } && !attribute(server_final, 'e'),
          "the exchange succeeds only on the right server signature");
  }
  if (server_final == "v=" + signature) {
    check(final_status == error::OK, "the right server signature completes the exchange");
  }
  return 0;
}
