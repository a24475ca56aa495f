#include "bench/support/tls_contexts.hxx"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace tarnwick::bench {
namespace {
// A throw-away self-signed certificate for 127.0.0.1 and its key.
void
use_self_signed_certificate(SSL_CTX* ctx)
{
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  const bool ok = SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) {
    throw std::runtime_error("cannot install the self-signed certificate");
  }
}

} // namespace

SSL_CTX*
make_server_tls_context()
{
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) {
    throw std::runtime_error("SSL_CTX_new");
  }
  use_self_signed_certificate(ctx);
  return ctx;
}

SSL_CTX*
make_client_tls_context()
{
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    throw std::runtime_error("SSL_CTX_new");
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  return ctx;
}
} // namespace tarnwick::bench
