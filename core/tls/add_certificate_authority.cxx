/*
 * Feeds PEM text to OpenSSL from memory and moves its certificates one by one into the context's
 * trust store. OpenSSL's per-thread error queue is the shared state: it is emptied on entry, and
 * what the reader leaves there tells a normal end from a broken certificate. The resulting code
 * travels in a std::error_code, which holds_no_certificate later unpacks to recognise the "nothing
 * found" case.
 */
#include "core/tls/add_certificate_authority.hxx"

#include <asio/ssl/error.hpp>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

namespace tarnwick::core::tls {
namespace {
std::error_code
library_error(unsigned long code)
{
  return { static_cast<int>(code), asio::error::get_ssl_category() };
}

struct bio_deleter
{
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};

struct x509_deleter
{
  void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
} // namespace

std::error_code
add_certificate_authority(asio::ssl::context& context, std::string_view pem)
{
  // An error left by earlier TLS work on this thread would otherwise be taken below for the reason
  // the reader stopped.
  ERR_clear_error();
  // The buffer length is passed as an int, so a larger size would be narrowed to a wrong or
  // negative length.
  if (pem.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::make_error_code(std::errc::value_too_large);
  }
  const std::unique_ptr<BIO, bio_deleter> bio{ BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())) };
  if (!bio) {
    return library_error(ERR_get_error());
  }
  // The store belongs to the context and is only borrowed here, so it must not be freed.
  X509_STORE* store = SSL_CTX_get_cert_store(context.native_handle());

  std::size_t added = 0;
  for (;;) {
    const std::unique_ptr<X509, x509_deleter> certificate{ PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) };
    if (!certificate) {
      break;
    }
    // The store takes its own reference, so the unique_ptr can release this one at the end of each
    // pass.
    if (X509_STORE_add_cert(store, certificate.get()) != 1) {
      const auto code = ERR_get_error();
      ERR_clear_error();
      return library_error(code);
    }
    ++added;
  }

  // The reader stops with "no start line" once only text without a certificate is left: that is
  // the normal end after at least one certificate, and the failure when there was none.
  const unsigned long last = ERR_peek_last_error();
  // With two certificates in the text, the third read stops with "no start line" and `added` is 2,
  // which is success. A damaged second block leaves another reason, so the call fails although
  // `added` is 1.
  const bool clean_end = last == 0 || (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE);
  if (clean_end && added > 0) {
    ERR_clear_error();
    return {};
  }
  ERR_clear_error();
  // The packed fallback keeps the result non-zero when the queue is empty, because an error_code
  // of 0 would read as success.
  return library_error(last != 0 ? last : ERR_PACK(ERR_LIB_PEM, 0, PEM_R_NO_START_LINE));
}

bool
holds_no_certificate(std::error_code ec) noexcept
{
  if (ec.category() != asio::error::get_ssl_category()) {
    return false;
  }
  // Going through unsigned int keeps a code with its top bit set from being sign-extended where
  // long is wider than int.
  const auto code = static_cast<unsigned long>(static_cast<unsigned int>(ec.value()));
  return ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE;
}
} // namespace tarnwick::core::tls
