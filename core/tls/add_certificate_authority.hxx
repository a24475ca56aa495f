#pragma once

#include <asio/ssl/context.hpp>

#include <string_view>
#include <system_error>

namespace tarnwick::core::tls {
// Adds every PEM certificate of `pem` to the context's trust store. Fails (TLS library category)
// when the text holds no certificate, or a certificate cannot be read or added; certificates added
// before a failing one stay added. Adding a certificate that is already trusted succeeds.
[[nodiscard]] std::error_code
add_certificate_authority(asio::ssl::context& context, std::string_view pem);

// True for add_certificate_authority's failure of a text in which the TLS library found no
// certificate at all (no PEM block, or only blocks of other kinds), as against one it could not
// read.
[[nodiscard]] bool
holds_no_certificate(std::error_code ec) noexcept;
} // namespace tarnwick::core::tls
