/*
 * Builds the user's message for a trust source or key that would not load. For files it probes the
 * path again after the failed load, since a plain file system reason says more than the TLS
 * library's error. For texts there is nothing to probe, so only the library's code is examined.
 */
#include "core/tls/file_load_failure.hxx"

#include "core/tls/add_certificate_authority.hxx"
#include "core/utils/secret_masking.hxx"
#include "core/utils/shown_text.hxx"

#include <fmt/core.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace tarnwick::core::tls {
namespace {
// Why the file cannot be opened for reading, or no error when it can.
std::error_code
open_failure(const std::string& path)
{
  if (path.empty()) {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  std::error_code ec;
  // Opening a directory for reading can succeed on some platforms, so it is ruled out first. If
  // this query itself fails it answers false, and fopen below supplies the reason.
  if (std::filesystem::is_directory(path, ec)) {
    return std::make_error_code(std::errc::is_a_directory);
  }
  // The C standard does not require fopen to set errno, so clearing it keeps an old value from
  // being reported; 0 afterwards becomes io_error.
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    const int reason = errno;
    return reason != 0 ? std::error_code{ reason, std::generic_category() } : std::make_error_code(std::errc::io_error);
  }
  std::fclose(file);
  return {};
}
} // namespace

std::string
describe_file_load_failure(std::string_view what, const std::string& path, std::error_code load_error)
{
  // A missing file gives its errno reason here, while a readable file with unusable content gives
  // no error and falls back to `load_error`.
  auto reason = open_failure(path);
  if (!reason) {
    reason = load_error;
  }
  // Masking runs on the whole path, before shown_text may shorten it.
  return fmt::format(R"(unable to load the {} "{}": {})",
                     what,
                     utils::shown_text(utils::masked_value("path", path), utils::longest_shown_path),
                     reason.message());
}

std::string
describe_trust_text_failure(std::string_view name, std::error_code load_error)
{
  return fmt::format("unable to load the trust text {}: {}",
                     name,
                     holds_no_certificate(load_error) ? std::string{ "it holds no certificate" }
                                                      : load_error.message());
}
} // namespace tarnwick::core::tls
