#include "core/io/http_request_writer.hxx"

#include "core/crypto/base64.hxx"
#include "core/error_codes.hxx"

#include <asio/ip/address_v6.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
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

enum class session_header
{
  none,
  authorization,
  client_context_id,
  content_length,
  host,
  user_agent,
};

// Which of the session's headers the name is, in any letter case.
session_header
session_header_of(std::string_view name)
{
  switch (name.size()) {
    case 4:
      return equals_ignoring_case(name, "host") ? session_header::host : session_header::none;
    case 10:
      return equals_ignoring_case(name, "user-agent") ? session_header::user_agent : session_header::none;
    case 13:
      return equals_ignoring_case(name, "authorization") ? session_header::authorization : session_header::none;
    case 14:
      return equals_ignoring_case(name, "content-length") ? session_header::content_length : session_header::none;
    case 17:
      return equals_ignoring_case(name, "client-context-id") ? session_header::client_context_id : session_header::none;
    default:
      return session_header::none;
  }
}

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

http_request_head_writer::http_request_head_writer(const http_request_writer_context& context)
  : request_line_end_{ " HTTP/1.1\r\nhost: " + host_for_header(context.hostname) + ":" + std::string{ context.port } +
                       std::string{ line_end } }
  , authorization_line_{ std::string{ authorization_prefix } +
                         (context.authorization.empty() ? basic_authorization(context.username, context.password)
                                                        : std::string{ context.authorization }) +
                         std::string{ line_end } }
  , user_agent_line_{ "user-agent: " + std::string{ context.user_agent } + std::string{ line_end } }
  , context_safe_{ is_safe(context.user_agent) && is_safe(context.hostname) && is_safe(context.port) }
{
}

tl::expected<bool, std::error_code>
http_request_head_writer::write(const http_request& request, std::vector<std::byte>& out) const
{
  const auto refused = [] { return tl::unexpected(errc::make_error_code(errc::common::invalid_argument)); };
  if (!context_safe_ || !is_safe(request.method) || !is_safe(request.path)) {
    return refused();
  }
  // The caller's value of the folded headers: its lower-case spelling's, else the first in order.
  const std::string* client_context_id = nullptr;
  const std::string* content_length = nullptr;
  bool keep_alive = false;
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name) || !is_safe(value)) {
      return refused();
    }
    switch (session_header_of(name)) {
      case session_header::client_context_id:
        if (client_context_id == nullptr || name == "client-context-id") {
          client_context_id = &value;
        }
        break;
      case session_header::content_length:
        if (content_length == nullptr || name == "content-length") {
          content_length = &value;
        }
        break;
      case session_header::none:
        if (name == "connection" && value == "keep-alive") {
          keep_alive = true;
        }
        break;
      default:
        break;
    }
  }
  std::array<char, std::numeric_limits<std::size_t>::digits10 + 1> digits{};
  std::string_view content_length_value{};
  if (!request.body.empty()) {
    const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), request.body.size());
    content_length_value = { digits.data(), static_cast<std::size_t>(end - digits.data()) };
  } else if (content_length != nullptr) {
    content_length_value = *content_length;
  }

  // The session's lines, in the byte order of their names; the caller's other headers are merged
  // in between as the map orders them, so the head keeps one sorted run of headers.
  struct session_line
  {
    std::string_view name;
    std::string_view line;
    std::string_view value;
  };
  std::array<session_line, 4> lines{};
  std::size_t count = 0;
  lines[count++] = { "authorization", authorization_line_, {} };
  if (client_context_id != nullptr) {
    lines[count++] = { "client-context-id", {}, *client_context_id };
  }
  if (!request.body.empty() || content_length != nullptr) {
    lines[count++] = { "content-length", {}, content_length_value };
  }
  lines[count++] = { "user-agent", user_agent_line_, {} };

  // Run twice: once to size the buffer, once to fill it, so the bytes are copied without a
  // capacity check per piece.
  const auto render = [&](auto&& put) {
    std::size_t next = 0;
    const auto put_session_lines_before = [&](std::string_view name) {
      for (; next < count && (name.empty() || lines[next].name < name); ++next) {
        if (!lines[next].line.empty()) {
          put(lines[next].line);
        } else {
          put(lines[next].name);
          put(": ");
          put(lines[next].value);
          put(line_end);
        }
      }
    };
    put(request.method);
    put(" ");
    put(request.path);
    put(request_line_end_);
    for (const auto& [name, value] : request.headers) {
      if (session_header_of(name) != session_header::none) {
        continue;
      }
      put_session_lines_before(name);
      put(name);
      put(": ");
      put(value);
      put(line_end);
    }
    put_session_lines_before({});
    put(line_end);
    put(request.body);
  };
  std::size_t size = 0;
  render([&size](std::string_view text) { size += text.size(); });
  const auto start = out.size();
  out.resize(start + size);
  auto* at = reinterpret_cast<char*>(out.data() + start);
  render([&at](std::string_view text) {
    if (!text.empty()) {
      std::memcpy(at, text.data(), text.size());
      at += text.size();
    }
  });
  return keep_alive;
}

tl::expected<encoded_http_request, std::error_code>
encode_http_request(http_request& request, const http_request_writer_context& context)
{
  std::vector<std::byte> bytes;
  auto keep_alive = http_request_head_writer{ context }.write(request, bytes);
  if (!keep_alive) {
    return tl::unexpected(keep_alive.error());
  }
  // the headers that were written are left in the request
  fold_session_headers(request.headers);
  request.headers["user-agent"] = std::string{ context.user_agent };
  if (context.authorization.empty()) {
    request.headers["authorization"] = basic_authorization(context.username, context.password);
  } else {
    request.headers["authorization"] = std::string{ context.authorization };
  }
  if (!request.body.empty()) {
    request.headers["content-length"] = std::to_string(request.body.size());
  }

  encoded_http_request encoded;
  encoded.keep_alive = *keep_alive;
  encoded.pieces.reserve(request.headers.size() + 3);
  for_each_request_piece(bytes.data(), bytes.size(), [&](const std::byte* data, std::size_t size) {
    encoded.pieces.emplace_back(data, data + size);
  });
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
