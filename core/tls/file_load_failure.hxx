#pragma once

// What a user is told about a file of the TLS set-up (a trust file, a client certificate chain,
// a private key) or a trust text given in the options that cannot be loaded.

#include <string>
#include <string_view>
#include <system_error>

namespace tarnwick::core::tls {
// "unable to load the WHAT \"PATH\": REASON", the path as errors show outside text (utils::shown_text:
// one longer than the system opens by its start and size, control characters escaped). The reason is the file system's
// when the file cannot be opened for reading (missing, a directory, no permission), else the TLS library's `load_error`
// (the file holds nothing it reads as what was asked for).
[[nodiscard]] std::string
describe_file_load_failure(std::string_view what, const std::string& path, std::error_code load_error);

// "unable to load the trust text NAME: REASON", NAME being how the caller named the text (an
// option, a list's entry). The reason is "it holds no certificate" when the TLS library found
// none in it (holds_no_certificate), else the library's `load_error`.
[[nodiscard]] std::string
describe_trust_text_failure(std::string_view name, std::error_code load_error);
} // namespace tarnwick::core::tls
