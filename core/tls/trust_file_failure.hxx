#pragma once

// What a user is told about a trust file that cannot be loaded.

#include <string>
#include <system_error>

namespace tarnwick::core::tls {
// "unable to load the trust file \"PATH\": REASON". The reason is the file system's when the file
// cannot be opened for reading (missing, a directory, no permission), else the TLS library's
// `load_error` (the file holds nothing it reads as a certificate).
[[nodiscard]] std::string
describe_trust_file_failure(const std::string& path, std::error_code load_error);
} // namespace tarnwick::core::tls
