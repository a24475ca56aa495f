/*
 * Finds the nameserver that SRV lookups use by default. system_config runs a chain once per
 * process: load_resolv_conf reads the resolver file, parse_resolv_conf collects its nameserver
 * lines, and check_nameserver_address accepts the first entry only if it is an IP address. A step
 * that fails logs a warning and passes on an empty string, so the outcome is a config with an
 * empty nameserver and never an error code.
 */
#include "core/io/dns_config.hxx"

#include "core/logger/logger.hxx"
#include "core/utils/join_strings.hxx"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>
#include <fmt/core.h>

namespace tarnwick::core::io::dns {
namespace {
constexpr const char* log_file = "core/io/dns_config";
} // namespace

// Takes the text as it is; whether the nameserver is an address shows only when a lookup parses
// it.
dns_config::dns_config(std::string nameserver, std::uint16_t port, std::chrono::milliseconds timeout)
  : nameserver_{ std::move(nameserver) }
  , port_{ port }
  , timeout_{ timeout }
{
}

const std::string&
dns_config::nameserver() const
{
  return nameserver_;
}

std::uint16_t
dns_config::port() const
{
  return port_;
}

std::chrono::milliseconds
dns_config::timeout() const
{
  return timeout_;
}

const dns_config&
dns_config::system_config()
{
  // A function-local static is initialised exactly once; concurrent first callers wait for it.
  static const dns_config instance = [] {
    // Port and timeout keep their defaults, 53 and 500 ms. An empty nameserver is kept for good
    // too, since a failed detection is not repeated; lookups with it end at once without targets.
    dns_config config{};
    config.nameserver_ = check_nameserver_address(load_resolv_conf(std::string{ system_resolv_conf_path }));
    return config;
  }();
  return instance;
}

namespace {
// A carriage return counts as blank, so the address on a line ending in CR LF does not carry it
// along. The newline is absent because the text is already split there.
constexpr bool
is_blank(char c) noexcept
{
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The next blank-separated word of `line` from `pos` on; empty at the end of the line.
std::string_view
next_word(std::string_view line, std::size_t& pos)
{
  while (pos < line.size() && is_blank(line[pos])) {
    ++pos;
  }
  const auto start = pos;
  while (pos < line.size() && !is_blank(line[pos])) {
    ++pos;
  }
  // The word is a view into the line and valid only as long as the text is. With "nameserver  a",
  // the first call returns "nameserver" and leaves pos at 10, the second returns "a" and leaves it
  // at 13.
  return line.substr(start, pos - start);
}
} // namespace

std::vector<std::string>
parse_resolv_conf(std::string_view text)
{
  std::vector<std::string> nameservers;
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    // The last line may lack a newline; it then runs to the end of the text, and line_start goes
    // past the end, which stops the loop.
    auto line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) {
      line_end = text.size();
    }
    const auto line = text.substr(line_start, line_end - line_start);
    line_start = line_end + 1;

    std::size_t pos = 0;
    const auto keyword = next_word(line, pos);
    // comment lines ("#" or ";") and blank lines have no such keyword
    if (keyword != "nameserver") {
      continue;
    }
    // Only the first word after the keyword counts, so a trailing remark is ignored. A keyword
    // without an address adds nothing; duplicates are kept.
    if (const auto address = next_word(line, pos); !address.empty()) {
      nameservers.emplace_back(address);
    }
  }
  return nameservers;
}

std::string
load_resolv_conf(const std::string& path)
{
  std::ifstream file(path, std::ios::in | std::ios::binary);
  if (!file) {
    // errno is read before the logging, which could change it.
    const auto reason = std::error_code(errno, std::generic_category()).message();
    TW_LOG_AT(log_file,
              __LINE__,
              "tarnwick::core::io::dns::load_resolv_conf",
              logger::level::warn,
              R"(Reading "{}" failed with error: {})",
              path,
              reason);
    return {};
  }
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) {
    TW_LOG_AT(log_file,
              __LINE__,
              "tarnwick::core::io::dns::load_resolv_conf",
              logger::level::warn,
              R"(Reading "{}" failed with error: {})",
              path,
              "read error");
    return {};
  }
  // An empty file gives empty text and so ends in the same warning as a file without nameserver
  // lines.
  const auto nameservers = parse_resolv_conf(content.str());
  if (nameservers.empty()) {
    TW_LOG_AT(log_file,
              __LINE__,
              "tarnwick::core::io::dns::load_resolv_conf",
              logger::level::warn,
              "Unable to find DNS nameserver");
    return {};
  }
  TW_LOG_AT(log_file,
            __LINE__,
            "tarnwick::core::io::dns::load_resolv_conf",
            logger::level::debug,
            R"(Found DNS Servers: [{}], selected nameserver: "{}")",
            utils::join_strings(nameservers, ", "),
            nameservers.front());
  // Later entries are only logged. If the first is no address, check_nameserver_address gives up
  // without trying them.
  return nameservers.front();
}

std::string
check_nameserver_address(const std::string& candidate)
{
  asio::error_code ec;
  // the address parsers stop at a NUL byte, so a text holding one is no address
  const bool whole_text = candidate.find('\0') == std::string::npos;
  // Only the error code matters, the parsed value is dropped. The second parse overwrites ec, so
  // each result has to be tested before the next call.
  asio::ip::make_address_v6(candidate, ec);
  if (whole_text && !ec) {
    return candidate;
  }
  asio::ip::make_address_v4(candidate, ec);
  if (whole_text && !ec) {
    return candidate;
  }
  TW_LOG_AT(
    log_file,
    __LINE__,
    "tarnwick::core::io::dns::dns_config::system_config",
    logger::level::warn,
    R"(System DNS detection failed: unable to parse "{}" as a network address{}. DNS-SRV will not work unless nameserver is specified explicitly in the options.)",
    candidate,
    "");
  return {};
}
} // namespace tarnwick::core::io::dns
