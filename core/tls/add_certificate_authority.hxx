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
} // namespace tarnwick::core::tls
