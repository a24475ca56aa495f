#include "core/tls/tls_context.hxx"

#include "core/cluster_options.hxx"

#include <openssl/ssl.h>

namespace tarnwick::core::tls {
asio::ssl::context
make_tls_context()
{
  asio::ssl::context context{ asio::ssl::context::tls };
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_VERSION);
  return context;
}

void
set_tls_options(asio::ssl::context& context, const cluster_options& options, bool forbid_tls_1_2)
{
  asio::ssl::context::options bits = 0;
  if (options.tls_disable_deprecated_protocols) {
    bits |= asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1;
  }
  if (options.tls_disable_v1_2 || forbid_tls_1_2) {
    bits |= asio::ssl::context::no_tlsv1_2;
  }
  context.set_options(bits);

  switch (options.tls_verify) {
    case tls_verify_mode::none:
      context.set_verify_mode(asio::ssl::verify_none);
      break;
    case tls_verify_mode::peer:
      context.set_verify_mode(asio::ssl::verify_peer);
      break;
  }
}
} // namespace tarnwick::core::tls
