#include "core/io/http_request_writer.hxx"

#include "core/crypto/base64.hxx"
#include "core/error_codes.hxx"

#include <asio/ip/address_v6.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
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
  // three memchr scans: find_first_of would search the three characters once per byte
  return text.find('\r') == std::string_view::npos && text.find('\n') == std::string_view::npos &&
         text.find('\0') == std::string_view::npos;
}

// The pieces of one head line, joined into a buffer of its exact size.
std::vector<std::byte>
to_bytes(std::initializer_list<std::string_view> parts)
{
  std::size_t size = 0;
  for (const auto part : parts) {
    size += part.size();
  }
  std::vector<std::byte> bytes(size);
  auto* out = bytes.data();
  for (const auto part : parts) {
    if (!part.empty()) {
      std::memcpy(out, part.data(), part.size());
      out += part.size();
    }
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

// The host as the "host" header carries it: an IPv6 literal goes in brackets, where its colons
// cannot run into the port's (HTTP/1.1 has no other form for it), with a zone's "%" written "%25".
// Names, IPv4 addresses and a literal already in brackets are written as they are.
std::string
host_for_header(std::string_view hostname)
{
  if (hostname.find(':') == std::string_view::npos || hostname.front() == '[') {
    return std::string{ hostname };
  }
  std::error_code ec;
  static_cast<void>(asio::ip::make_address_v6(std::string{ hostname }, ec));
  if (ec) {
    return std::string{ hostname };
  }
  const auto percent = hostname.find('%');
  if (percent == std::string_view::npos) {
    return "[" + std::string{ hostname } + "]";
  }
  return "[" + std::string{ hostname.substr(0, percent) } + "%25" + std::string{ hostname.substr(percent + 1) } + "]";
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
  if (context.authorization.empty()) {
    request.headers["authorization"] = basic_authorization(context.username, context.password);
  } else {
    request.headers["authorization"] = std::string{ context.authorization };
  }
  if (!request.body.empty()) {
    request.headers["content-length"] = std::to_string(request.body.size());
  }

  encoded.pieces.reserve(request.headers.size() + 3);
  const auto host = host_for_header(context.hostname);
  encoded.pieces.emplace_back(
    to_bytes({ request.method, " ", request.path, " HTTP/1.1\r\nhost: ", host, ":", context.port, line_end }));
  for (const auto& [name, value] : request.headers) {
    encoded.pieces.emplace_back(to_bytes({ name, ": ", value, line_end }));
  }
  encoded.pieces.emplace_back(to_bytes({ line_end }));
  if (!request.body.empty()) {
    encoded.pieces.emplace_back(to_bytes({ request.body }));
  }
  return encoded;
}

std::string
basic_authorization(std::string_view username, std::string_view password)
{
  std::string pair;
  pair.reserve(username.size() + 1 + password.size());
  pair.append(username).append(1, ':').append(password);
  return "Basic " + base64::encode(pair);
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
