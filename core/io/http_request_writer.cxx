#include "core/io/http_request_writer.hxx"

#include "core/crypto/base64.hxx"
#include "core/error_codes.hxx"

#include <fmt/core.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace tarnwick::core::io {
namespace {
// CR and LF would end the line early, NUL cuts the text for many servers.
bool
is_safe(std::string_view text)
{
  return text.find_first_of(std::string_view{ "\r\n\0", 3 }) == std::string_view::npos;
}

std::vector<std::byte>
to_bytes(std::string_view text)
{
  std::vector<std::byte> bytes(text.size());
  if (!text.empty()) {
    std::memcpy(bytes.data(), text.data(), text.size());
  }
  return bytes;
}

constexpr std::string_view authorization_prefix{ "authorization: " };
constexpr std::string_view line_end{ "\r\n" };
} // namespace

tl::expected<encoded_http_request, std::error_code>
encode_http_request(http_request& request, const http_request_writer_context& context)
{
  bool safe = is_safe(request.method) && is_safe(request.path) && is_safe(context.user_agent) &&
              is_safe(context.hostname) && is_safe(context.port);
  for (const auto& [name, value] : request.headers) {
    safe = safe && is_safe(name) && is_safe(value);
  }
  if (!safe) {
    return tl::unexpected(errc::make_error_code(errc::common::invalid_argument));
  }

  encoded_http_request encoded;
  if (auto it = request.headers.find("connection"); it != request.headers.end() && it->second == "keep-alive") {
    encoded.keep_alive = true;
  }
  request.headers["user-agent"] = std::string{ context.user_agent };
  request.headers["authorization"] =
    fmt::format("Basic {}", base64::encode(fmt::format("{}:{}", context.username, context.password)));
  if (!request.body.empty()) {
    request.headers["content-length"] = std::to_string(request.body.size());
  }

  encoded.pieces.reserve(request.headers.size() + 3);
  encoded.pieces.emplace_back(to_bytes(
    fmt::format("{} {} HTTP/1.1\r\nhost: {}:{}\r\n", request.method, request.path, context.hostname, context.port)));
  for (const auto& [name, value] : request.headers) {
    encoded.pieces.emplace_back(to_bytes(fmt::format("{}: {}\r\n", name, value)));
  }
  encoded.pieces.emplace_back(to_bytes(line_end));
  if (!request.body.empty()) {
    encoded.pieces.emplace_back(to_bytes(request.body));
  }
  return encoded;
}

std::vector<std::byte>
mask_for_protocol_log(const std::vector<std::byte>& piece)
{
  std::vector<std::byte> copy = piece;
  std::string_view text{ reinterpret_cast<const char*>(piece.data()), piece.size() };
  if (text.size() >= authorization_prefix.size() + line_end.size() &&
      text.substr(0, authorization_prefix.size()) == authorization_prefix &&
      text.substr(text.size() - line_end.size()) == line_end) {
    std::fill(copy.begin() + static_cast<std::ptrdiff_t>(authorization_prefix.size()),
              copy.end() - static_cast<std::ptrdiff_t>(line_end.size()),
              std::byte{ '*' });
  }
  return copy;
}
} // namespace tarnwick::core::io
