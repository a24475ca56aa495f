/*
 * Builds one backend while a ClientContext is being constructed, then hands getName, start and
 * step straight to it. Both constructors pass through selectMechanism and make_backend and differ
 * only in whether a client nonce comes along. The context keeps no state of the exchange itself,
 * so the rule that start comes before step, and the lifetime of the bytes returned, are those of
 * the backend.
 */
#include "core/sasl/client.hxx"

#include "core/sasl/mechanism.hxx"
#include "core/sasl/plain/plain.hxx"
#include "core/sasl/scram-sha/scram-sha.hxx"
#include "core/sasl/unknown_mechanism.hxx"

#include <optional>

namespace tarnwick::core::sasl {
namespace {
template<typename Backend>
std::unique_ptr<MechanismBackend>
make_scram_backend(UsernameCallback username,
                   PasswordCallback password,
                   ClientContext& context,
                   std::optional<std::string> client_nonce)
{
  // An absent nonce selects the shorter constructor, which leaves the backend to draw its own.
  if (client_nonce) {
    return std::make_unique<Backend>(std::move(username), std::move(password), context, std::move(*client_nonce));
  }
  return std::make_unique<Backend>(std::move(username), std::move(password), context);
}

std::unique_ptr<MechanismBackend>
make_backend(Mechanism mechanism,
             UsernameCallback username,
             PasswordCallback password,
             ClientContext& context,
             std::optional<std::string> client_nonce)
{
  using namespace mechanism::scram;
  switch (mechanism) {
    case Mechanism::SCRAM_SHA512:
      return make_scram_backend<Sha512ClientBackend>(
        std::move(username), std::move(password), context, std::move(client_nonce));
    case Mechanism::SCRAM_SHA256:
      return make_scram_backend<Sha256ClientBackend>(
        std::move(username), std::move(password), context, std::move(client_nonce));
    case Mechanism::SCRAM_SHA1:
      return make_scram_backend<Sha1ClientBackend>(
        std::move(username), std::move(password), context, std::move(client_nonce));
    case Mechanism::PLAIN:
      return std::make_unique<mechanism::plain::ClientBackend>(std::move(username), std::move(password), context);
  }
  // Reached only by a value outside the four enumerators; the constructors turn the null into
  // unknown_mechanism.
  return nullptr;
}
} // namespace

// When no name matches, selectMechanism throws before there is a backend, so the check in the body
// covers only a null from make_backend. The backend receives *this while the context is still
// under construction: its constructor may store the reference but must not use it.
ClientContext::ClientContext(UsernameCallback username,
                             PasswordCallback password,
                             const std::vector<std::string>& mechanisms)
  : backend(make_backend(selectMechanism(mechanisms), std::move(username), std::move(password), *this, std::nullopt))
{
  if (!backend) {
    throw unknown_mechanism("tw::sasl::client::ClientContext(): Failed to create mechanism");
  }
}

ClientContext::ClientContext(UsernameCallback username,
                             PasswordCallback password,
                             const std::vector<std::string>& mechanisms,
                             std::string client_nonce)
  : backend(make_backend(selectMechanism(mechanisms),
                         std::move(username),
                         std::move(password),
                         *this,
                         std::move(client_nonce)))
{
  if (!backend) {
    throw unknown_mechanism("tw::sasl::client::ClientContext(): Failed to create mechanism");
  }
}

std::string_view
ClientContext::getName() const
{
  return backend->getName();
}

step_result
ClientContext::start()
{
  return backend->start();
}

step_result
ClientContext::step(std::string_view input)
{
  return backend->step(input);
}
} // namespace tarnwick::core::sasl
