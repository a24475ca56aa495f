#pragma once

#include "core/crypto/algorithm.hxx"
#include "core/sasl/mechanism.hxx"
#include "core/sasl/mechanism_backend.hxx"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

// SCRAM (RFC 5802) over SHA-1, SHA-256 and SHA-512, client side. The GS2 header is always "n,,"
// (no channel binding, no authorization identity); user names get the reduced preparation of
// sasl_prep and the "=2C"/"=3D" escapes, passwords are used unchanged.
namespace tarnwick::core::sasl::mechanism::scram {
// Attributes of a SCRAM message by their one-character key.
using AttributeMap = std::map<char, std::string>;

// Every ',' becomes "=2C" and every '=' becomes "=3D".
[[nodiscard]] std::string
encodeUsername(std::string_view username);

// Splits "k=value,k=value" into `attributes`; false (with an error-level log line) on a missing
// '=', a key that is not one character, or a repeated key, leaving what was decoded so far.
// Empty values and a trailing ',' are accepted.
bool
decodeAttributeList(std::string_view list, AttributeMap& attributes);

// The state of one SCRAM exchange, and the keys and signatures computed from it.
class ScramShaBackend
{
public:
  ScramShaBackend(Mechanism mechanism, crypto::Algorithm algorithm)
    : mechanism(mechanism)
    , algorithm(algorithm)
  {
  }
  ScramShaBackend(const ScramShaBackend&) = delete;
  ScramShaBackend& operator=(const ScramShaBackend&) = delete;
  ScramShaBackend(ScramShaBackend&&) = delete;
  ScramShaBackend& operator=(ScramShaBackend&&) = delete;
  virtual ~ScramShaBackend() = default;

  // Appends key '=' value, and ',' when `more`. c, p, s and v take the base64 of the value; e and
  // r must be printable ASCII without ','; i must start with a 32-bit number; n is prepared and
  // escaped. A value that fails its check, or an unknown key, throws std::invalid_argument and
  // writes nothing.
  static void addAttribute(std::ostream& out, char key, std::string_view value, bool more);
  // The same for a number: only 'i' takes one.
  static void addAttribute(std::ostream& out, char key, int value, bool more);

  // client-first-message-bare "," server-first-message "," client-final-message-without-proof;
  // std::logic_error while one of them is missing.
  [[nodiscard]] std::string getAuthMessage() const;
  // ClientKey XOR HMAC(H(ClientKey), AuthMessage), ClientKey = HMAC(SaltedPassword, "Client Key").
  [[nodiscard]] std::string getClientProof();
  // HMAC(HMAC(SaltedPassword, "Server Key"), AuthMessage).
  [[nodiscard]] std::string getServerSignature();
  // The salted password; std::logic_error before it is computed.
  [[nodiscard]] virtual std::string getSaltedPassword() = 0;

protected:
  std::string client_first_message;
  std::string client_first_message_bare;
  std::string client_final_message;
  std::string client_final_message_without_proof;
  std::string server_first_message;
  std::string server_final_message;
  std::string client_nonce;
  // The combined nonce of the server-first message.
  std::string nonce;
  Mechanism mechanism;
  crypto::Algorithm algorithm;
  std::string salted_password;
};

// The client's exchange: start builds the client-first message; the first step takes the
// server-first message and answers with the client-final message (CONTINUE); the next step checks
// the server-final message (OK when the server proved it knows the password).
class ClientBackend
  : public MechanismBackend
  , public ScramShaBackend
{
public:
  // Draws the client nonce: 8 bytes of the process random source as "0x.." groups separated by
  // spaces (39 characters). Throws what RandomGeneratorProvider::instance throws, and
  // std::bad_alloc when the bytes cannot be drawn.
  ClientBackend(UsernameCallback username,
                PasswordCallback password,
                ClientContext& context,
                Mechanism mechanism,
                crypto::Algorithm algorithm);
  // The same with a given client nonce (used as it is).
  ClientBackend(UsernameCallback username,
                PasswordCallback password,
                ClientContext& context,
                Mechanism mechanism,
                crypto::Algorithm algorithm,
                std::string client_nonce);

  step_result start() override;
  step_result step(std::string_view input) override;
  [[nodiscard]] std::string getSaltedPassword() override;

protected:
  // PBKDF2 of the password over the server's salt and iteration count; false when it fails.
  bool generateSaltedPassword(std::string_view password);

private:
  step_result handleServerFirstMessage(std::string_view input);
  step_result handleServerFinalMessage(std::string_view input);

  std::string salt;
  std::uint32_t iteration_count{ 4096 };
};

// The client's exchange over one SCRAM variant; its name is the mechanism's.
template<Mechanism M, crypto::Algorithm A>
class ShaClientBackend : public ClientBackend
{
public:
  ShaClientBackend(UsernameCallback username, PasswordCallback password, ClientContext& context)
    : ClientBackend(std::move(username), std::move(password), context, M, A)
  {
  }
  ShaClientBackend(UsernameCallback username,
                   PasswordCallback password,
                   ClientContext& context,
                   std::string client_nonce)
    : ClientBackend(std::move(username), std::move(password), context, M, A, std::move(client_nonce))
  {
  }
  [[nodiscard]] std::string_view getName() const override { return to_string(M); }
};

using Sha512ClientBackend = ShaClientBackend<Mechanism::SCRAM_SHA512, crypto::Algorithm::SHA512>;
using Sha256ClientBackend = ShaClientBackend<Mechanism::SCRAM_SHA256, crypto::Algorithm::SHA256>;
using Sha1ClientBackend = ShaClientBackend<Mechanism::SCRAM_SHA1, crypto::Algorithm::SHA1>;
} // namespace tarnwick::core::sasl::mechanism::scram
