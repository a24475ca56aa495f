#include "core/io/http_request_writer.hxx"

#include "core/crypto/base64.hxx"
#include "core/error_codes.hxx"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>

namespace tarnwick::core::io {
namespace {
char
lower_ascii(char c)
{
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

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

// A header name is an RFC 9110 token: anything else (a colon, a blank) would let a name carry a
// second header into the head.
bool
is_token(std::string_view name)
{
  constexpr std::string_view specials{ "!#$%&'*+-.^_`|~" };
  return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           specials.find(c) != std::string_view::npos;
  });
}

bool
equals_ignoring_case(std::string_view a, std::string_view b)
{
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

// The headers the session writes itself, and the one the HTTP component adds. A caller's header
// of such a name in other letter case would otherwise go out next to it.
constexpr std::array<std::string_view, 5> session_headers{
  "authorization", "client-context-id", "content-length", "host", "user-agent",
};

// Folds every spelling of the session's header names into the lower-case name (the lower-case
// spelling wins over others); "host" goes with the request line and is dropped.
void
fold_session_headers(std::map<std::string, std::string>& headers)
{
  for (const auto name : session_headers) {
    std::optional<std::string> value{};
    for (auto it = headers.begin(); it != headers.end();) {
      if (!equals_ignoring_case(it->first, name)) {
        ++it;
        continue;
      }
      if (!value || it->first == name) {
        value = std::move(it->second);
      }
      it = headers.erase(it);
    }
    if (value && name != "host") {
      headers.emplace(std::string{ name }, std::move(*value));
    }
  }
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
    safe = safe && is_token(name) && is_safe(value);
  }
  if (!safe) {
    return tl::unexpected(errc::make_error_code(errc::common::invalid_argument));
  }

  fold_session_headers(request.headers);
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
      equals_ignoring_case(text.substr(0, authorization_prefix.size()), authorization_prefix) &&
      text.substr(text.size() - line_end.size()) == line_end) {
    std::fill(copy.begin() + static_cast<std::ptrdiff_t>(authorization_prefix.size()),
              copy.end() - static_cast<std::ptrdiff_t>(line_end.size()),
              std::byte{ '*' });
  }
  return copy;
}
} // namespace tarnwick::core::io
