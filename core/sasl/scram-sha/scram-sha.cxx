/*
 * Runs the client side of SCRAM (RFC 5802) with the hash that `algorithm` selects. start builds
 * the first message; the first step reads the server's challenge, derives the salted password and
 * answers with a proof; a later step checks the server's signature. The messages are kept as sent
 * and received because both signatures cover their exact text, so the order of the steps is fixed
 * and one object serves one exchange. Malformed server messages come back as BAD_PARAM, whereas a
 * user name that cannot be prepared throws out of start.
 */
#include "core/sasl/scram-sha/scram-sha.hxx"

#include "core/crypto/base64.hxx"
#include "core/crypto/digest.hxx"
#include "core/crypto/pbkdf2.hxx"
#include "core/crypto/random_generator_provider.hxx"
#include "core/logger/logger.hxx"
#include "core/sasl/sasl_prep.hxx"
#include "core/utils/hex.hxx"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <new>
#include <sstream>
#include <stdexcept>

namespace tarnwick::core::sasl::mechanism::scram {
namespace {
// Guards the values that are written as they stand: a comma inside one would end the attribute
// early and let the rest be read as another.
bool
printable_without_comma(std::string_view text)
{
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7e || c == ',') {
      return false;
    }
  }
  return true;
}

// PBKDF2 runs on the thread that handles the connection, for as many rounds as the server asks.
// Servers use a few thousand; a million is already about a second of work, so anything above is
// refused rather than computed.
constexpr std::uint32_t max_iteration_count = 1'000'000;

// The two refusals are kept apart only so that the log can tell them; both end the step with
// BAD_PARAM.
enum class count_reading
{
  valid,
  not_positive_decimal,
  above_limit,
};

// The server's "i": decimal digits only (no sign, no white space), a value from 1 up to
// max_iteration_count.
count_reading
read_iteration_count(std::string_view text, std::uint32_t& count)
{
  if (text.empty()) {
    return count_reading::not_positive_decimal;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return count_reading::not_positive_decimal;
    }
    // Saturates just above the limit, so any number of digits is read without overflow.
    value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c - '0'), max_iteration_count + 1ULL);
  }
  // Catches "0" and "000" alike. Leading zeros are otherwise harmless to the value: "0042" reads
  // as 42.
  if (value == 0) {
    return count_reading::not_positive_decimal;
  }
  if (value > max_iteration_count) {
    return count_reading::above_limit;
  }
  // Written only on success, so a refused text leaves the caller's count as it was.
  count = static_cast<std::uint32_t>(value);
  return count_reading::valid;
}

// A key as a line names it: the character when it is printable, its code otherwise.
std::string
key_text(char key)
{
  const auto byte = static_cast<unsigned char>(key);
  // A space is shown by its code too, since it would be hard to see in a log line.
  if (byte > 0x20 && byte < 0x7f) {
    return std::string(1, key);
  }
  return to_hex(static_cast<std::uint8_t>(byte));
}

std::string
bytes_text(std::size_t count)
{
  return fmt::format("{} {}", count, count == 1 ? "byte" : "bytes");
}

// "r (44 bytes), s (24 bytes)": the keys and the lengths of their values.
std::string
shown_keys(const AttributeMap& attributes)
{
  std::string text;
  for (const auto& [key, value] : attributes) {
    if (!text.empty()) {
      text.append(", ");
    }
    text.append(fmt::format("{} ({})", key_text(key), bytes_text(value.size())));
  }
  return text;
}

// Hex keeps the nonce within the characters that addAttribute accepts for 'r', which raw random
// bytes would not be.
std::string
draw_client_nonce()
{
  auto& random = RandomGeneratorProvider::instance();
  std::array<char, 8> bytes{};
  if (!random.getBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()))) {
    TW_LOG_ERROR("failed to generate server nonce");
    // Leaves through the backend's constructor, so no exchange can begin without a nonce.
    throw std::bad_alloc();
  }
  return to_hex(std::string_view{ bytes.data(), bytes.size() });
}
} // namespace

// Escapes the two characters that the attribute syntax reserves, in one pass so that the '=' of an
// escape is not escaped again: "a,b=c" becomes "a=2Cb=3Dc".
std::string
encodeUsername(std::string_view username)
{
  std::string encoded;
  encoded.reserve(username.size());
  for (const char c : username) {
    if (c == ',') {
      encoded.append("=2C");
    } else if (c == '=') {
      encoded.append("=3D");
    } else {
      encoded.push_back(c);
    }
  }
  return encoded;
}

// Splits a list into single-character keys and their values. A value runs to the next comma, so
// '=' inside it survives, as base64 padding needs: "s=QQ==,i=4096" gives s "QQ==" and i "4096". An
// empty list succeeds with no keys, so the caller has to check for those it requires. On failure
// the map keeps the pairs decoded up to then.
bool
decodeAttributeList(std::string_view list, AttributeMap& attributes)
{
  // The lines name the keys and the lengths, never a value: with the client's first message, the
  // nonces, the salt and the signatures are all it takes to test guesses at the password offline.
  const auto failed = [&](std::size_t at, std::string_view reason) {
    TW_LOG_ERROR("decode attribute list of {} failed at byte {}: {} (decoded: [{}])",
                 bytes_text(list.size()),
                 at,
                 reason,
                 shown_keys(attributes));
    return false;
  };
  std::size_t pos = 0;
  while (pos < list.size()) {
    const std::size_t equal = list.find('=', pos);
    if (equal == std::string_view::npos) {
      return failed(pos, "no '='");
    }
    // Exactly one character must stand before the '=': "=x" has 0 and "ab=x" has 2, and both are
    // refused.
    if (equal - pos != 1) {
      return failed(pos, "no key is multichar");
    }
    const char key = list[pos];
    // A repeated key fails the whole list, so there is no question of which value wins.
    if (attributes.count(key) != 0) {
      return failed(pos, fmt::format("key [{}] is multichar", key_text(key)));
    }
    pos = equal + 1;
    const std::size_t comma = list.find(',', pos);
    if (comma == std::string_view::npos) {
      attributes.emplace(key, std::string{ list.substr(pos) });
      break;
    }
    attributes.emplace(key, std::string{ list.substr(pos, comma - pos) });
    pos = comma + 1;
  }
  TW_LOG_TRACE("decoded attribute list of {}: [{}]", bytes_text(list.size()), shown_keys(attributes));
  return true;
}

// Writes one attribute in the form its key calls for. Values for c, p, s and v are raw bytes and
// are encoded here, so callers must not encode them first; n is prepared and escaped; e, i and r
// are checked and written as given. The text is complete before `out` is touched, so a refused
// value writes nothing. Refusals are invalid_argument, except that a bad user name brings
// sasl_prep's runtime_error.
void
ScramShaBackend::addAttribute(std::ostream& out, char key, std::string_view value, bool more)
{
  std::string written;
  switch (key) {
    case 'c':
    case 'p':
    case 's':
    case 'v':
      written = base64::encode(value);
      break;
    case 'e':
      if (!printable_without_comma(value)) {
        throw std::invalid_argument("ScramShaBackend::addAttribute: Invalid character in error message");
      }
      written = value;
      break;
    case 'i':
      try {
        static_cast<void>(std::stoi(std::string{ value }));
      } catch (const std::exception&) {
        throw std::invalid_argument("ScramShaBackend::addAttribute: Iteration count must be a numeric value");
      }
      written = value;
      break;
    case 'n':
      written = encodeUsername(sasl_prep(value));
      break;
    case 'r':
      if (!printable_without_comma(value)) {
        throw std::invalid_argument("ScramShaBackend::addAttribute: Invalid character in client nonce");
      }
      written = value;
      break;
    default:
      throw std::invalid_argument("ScramShaBackend::addAttribute: Invalid key");
  }
  out << key << '=' << written;
  if (more) {
    out << ',';
  }
}

// Only the iteration count is a number; the other known keys are listed to give misuse a different
// message from an unknown key.
void
ScramShaBackend::addAttribute(std::ostream& out, char key, int value, bool more)
{
  switch (key) {
    case 'i':
      break;
    case 'c':
    case 'e':
    case 'n':
    case 'p':
    case 'r':
    case 's':
    case 'v':
      throw std::invalid_argument("ScramShaBackend::addAttribute: Invalid value (should not be int)");
    default:
      throw std::invalid_argument("ScramShaBackend::addAttribute: Invalid key");
  }
  out << key << '=' << value;
  if (more) {
    out << ',';
  }
}

// Joins the three messages that both signatures cover, the client's final one without its proof.
// They are filled in by start and the first step, so a call made too early throws instead of
// signing a partial text.
std::string
ScramShaBackend::getAuthMessage() const
{
  if (client_first_message_bare.empty()) {
    throw std::logic_error("can't call getAuthMessage without client_first_message_bare is set");
  }
  if (server_first_message.empty()) {
    throw std::logic_error("can't call getAuthMessage without server_first_message is set");
  }
  if (client_final_message_without_proof.empty()) {
    throw std::logic_error("can't call getAuthMessage without client_final_message_without_proof is set");
  }
  return client_first_message_bare + "," + server_first_message + "," + client_final_message_without_proof;
}

// XORs the client key with a signature made from the key's hash. A server that holds only that
// hash can compute the same signature, XOR it away and hash the result to check it: 0x5a ^ 0x0f is
// 0x55, and 0x55 ^ 0x0f is 0x5a again. The password itself is never sent.
std::string
ScramShaBackend::getClientProof()
{
  const std::string client_key = crypto::HMAC(algorithm, getSaltedPassword(), "Client Key");
  const std::string stored_key = crypto::digest(algorithm, client_key);
  const std::string client_signature = crypto::HMAC(algorithm, stored_key, getAuthMessage());
  std::string proof = client_key;
  for (std::size_t i = 0; i < proof.size() && i < client_signature.size(); ++i) {
    proof[i] = static_cast<char>(proof[i] ^ client_signature[i]);
  }
  return proof;
}

// What the server must send as 'v' to show that it knows the server key. It covers the same auth
// message as the proof, so the stored messages must not change between the two.
std::string
ScramShaBackend::getServerSignature()
{
  const std::string server_key = crypto::HMAC(algorithm, getSaltedPassword(), "Server Key");
  return crypto::HMAC(algorithm, server_key, getAuthMessage());
}

ClientBackend::ClientBackend(UsernameCallback username,
                             PasswordCallback password,
                             ClientContext& context,
                             Mechanism mechanism,
                             crypto::Algorithm algorithm)
  : ClientBackend(std::move(username), std::move(password), context, mechanism, algorithm, draw_client_nonce())
{
}

ClientBackend::ClientBackend(UsernameCallback username,
                             PasswordCallback password,
                             ClientContext& context,
                             Mechanism mechanism,
                             crypto::Algorithm algorithm,
                             std::string nonce)
  : MechanismBackend(std::move(username), std::move(password), context)
  , ScramShaBackend(mechanism, algorithm)
{
  client_nonce = std::move(nonce);
}

step_result
ClientBackend::start()
{
  std::ostringstream out;
  out << "n,,";
  addAttribute(out, 'n', usernameCallback(), true);
  addAttribute(out, 'r', client_nonce, false);
  client_first_message = out.str();
  // Drops the 3 characters of "n,,", which the auth message leaves out: "n,,n=ab,r=xy" becomes
  // "n=ab,r=xy".
  client_first_message_bare = client_first_message.substr(3);
  return { error::OK, client_first_message };
}

step_result
ClientBackend::step(std::string_view input)
{
  // Refused before anything is stored: a non-empty server_first_message is what marks the first
  // step as done.
  if (input.empty()) {
    return { error::BAD_PARAM, {} };
  }
  if (server_first_message.empty()) {
    return handleServerFirstMessage(input);
  }
  return handleServerFinalMessage(input);
}

step_result
ClientBackend::handleServerFirstMessage(std::string_view input)
{
  // Stored before anything can fail: every later message is the server-final one.
  server_first_message = input;

  AttributeMap attributes;
  if (!decodeAttributeList(server_first_message, attributes)) {
    return { error::BAD_PARAM, {} };
  }
  for (const auto& [key, value] : attributes) {
    switch (key) {
      case 'i':
        switch (read_iteration_count(value, iteration_count)) {
          case count_reading::valid:
            break;
          case count_reading::not_positive_decimal:
            TW_LOG_ERROR("iteration count [{}] in server message is not a positive decimal number", value);
            return { error::BAD_PARAM, {} };
          case count_reading::above_limit:
            TW_LOG_ERROR("iteration count [{}] in server message is above the limit of {}", value, max_iteration_count);
            return { error::BAD_PARAM, {} };
        }
        break;
      case 'r':
        nonce = value;
        break;
      case 's':
        try {
          salt = base64::decode_to_string(value);
        } catch (const std::invalid_argument&) {
          return { error::BAD_PARAM, {} };
        }
        break;
      // Keys other than i, r and s are refused, extensions included.
      default:
        return { error::BAD_PARAM, {} };
    }
  }
  // The loop sees only keys that are present, so absent ones are found here, before the nonce,
  // salt and count are used.
  if (attributes.count('r') == 0 || attributes.count('s') == 0 || attributes.count('i') == 0) {
    TW_LOG_ERROR("missing r/s/i in server message");
    return { error::BAD_PARAM, {} };
  }
  // RFC 5802: the server only appends to the nonce the client chose; anything else is not an
  // answer to this exchange.
  if (nonce.compare(0, client_nonce.size(), client_nonce) != 0) {
    // A nonce shorter than the client's also ends here, since compare clamps its range: "ab" does
    // not equal "abcd".
    TW_LOG_ERROR("server nonce of {} does not begin with the client nonce of {}",
                 bytes_text(nonce.size()),
                 bytes_text(client_nonce.size()));
    return { error::BAD_PARAM, {} };
  }

  // The password is asked for only once the message has passed its checks, so a malformed
  // challenge costs neither the callback nor the PBKDF2 rounds.
  if (!generateSaltedPassword(passwordCallback())) {
    TW_LOG_ERROR("failed to generated salted password");
    return { error::FAIL, {} };
  }

  std::ostringstream out;
  try {
    // Repeats the header that start sent, as "c=biws"; the two "n,," literals must stay equal,
    // because the server compares them.
    addAttribute(out, 'c', "n,,", true);
    addAttribute(out, 'r', nonce, false);
  } catch (const std::invalid_argument&) {
    return { error::BAD_PARAM, {} };
  }
  // Has to be set before getClientProof, whose auth message includes it. The same stream then
  // continues, so the message sent begins with exactly the text that was signed.
  client_final_message_without_proof = out.str();

  out << ',';
  addAttribute(out, 'p', getClientProof(), false);
  client_final_message = out.str();
  // CONTINUE because the server has yet to prove itself: its final message must go through step
  // too.
  return { error::CONTINUE, client_final_message };
}

step_result
ClientBackend::handleServerFinalMessage(std::string_view input)
{
  server_final_message = input;

  AttributeMap attributes;
  if (!decodeAttributeList(server_final_message, attributes)) {
    TW_LOG_ERROR("SCRAM: failed to decode server-final-message");
    return { error::BAD_PARAM, {} };
  }
  // Looked at before 'v', so a reported error decides the outcome even if a signature comes with
  // it.
  if (const auto e = attributes.find('e'); e != attributes.end()) {
    TW_LOG_ERROR("failed to authenticate: {}", e->second);
    return { error::FAIL, {} };
  }
  const auto v = attributes.find('v');
  if (v == attributes.end()) {
    TW_LOG_ERROR("syntax error server final message is missing 'v'");
    return { error::BAD_PARAM, {} };
  }
  // The comparison is between base64 texts. A mismatch fails the login even though the server may
  // have accepted the proof, since it has not shown that it knows the key.
  if (base64::encode(getServerSignature()) != v->second) {
    TW_LOG_ERROR("incorrect ServerKey received");
    return { error::FAIL, {} };
  }
  return { error::OK, {} };
}

// Both the client key and the server key derive from this value, so generateSaltedPassword must
// have succeeded first.
std::string
ClientBackend::getSaltedPassword()
{
  if (salted_password.empty()) {
    throw std::logic_error("getSaltedPassword called before salted password is initialized");
  }
  return salted_password;
}

// Needs the salt and iteration_count from the server's first message. Exceptions become false
// here, which the caller reports as FAIL, not BAD_PARAM.
bool
ClientBackend::generateSaltedPassword(std::string_view password)
{
  try {
    salted_password = crypto::PBKDF2_HMAC(algorithm, password, salt, iteration_count);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
} // namespace tarnwick::core::sasl::mechanism::scram
