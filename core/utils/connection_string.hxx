#pragma once

#include "core/cluster_options.hxx"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core::utils {
// A parsed connection string: scheme, bootstrap hosts, bucket, raw parameters, and the options with
// those parameters applied. Check `error` before using anything else.
struct connection_string
{
  enum class bootstrap_mode : std::uint32_t
  {
    unspecified = 0,
    // Over the key-value protocol.
    gcccp = 1,
    http = 2,
  };

  enum class address_type : std::uint32_t
  {
    ipv4 = 0,
    ipv6 = 1,
    // A registered name.
    dns = 2,
  };

  struct node
  {
    // As written; for an IP literal the text between the brackets.
    std::string address{};
    // 0 when no port was written.
    std::uint16_t port{ 0 };
    address_type type{ address_type::ipv4 };
    bootstrap_mode mode{ bootstrap_mode::unspecified };
  };

  std::string input{};
  std::string scheme{ "tarnwick" };
  bool tls{ false };
  // Key to value exactly as written (no percent-decoding); a repeated key keeps its last value.
  std::map<std::string, std::string> params{};
  cluster_options options{};
  std::vector<node> bootstrap_nodes{};
  std::optional<std::string> default_bucket_name{};
  bootstrap_mode default_mode{ bootstrap_mode::gcccp };
  std::uint16_t default_port{ 11210 };
  // Parameter problems, in the order found; each quotes the parameter's name and value as errors
  // show outside text (utils::shown_text, a value by the bound of a path), the value of a
  // parameter whose name speaks of a password, a secret or a token as "***".
  std::vector<std::string> warnings{};
  // Set when the text does not parse: the column where it stopped and the rest of the text from
  // there, quoted as a host is (utils::shown_text), with "***" in place of a URL's user information
  // (up to the last "@") and of secret parameters' values.
  std::optional<std::string> error{};
};

// Never throws for bad input: syntax errors become `error`, parameter problems `warnings`.
// The options are the starting point that the parameters then override.
[[nodiscard]] connection_string
parse_connection_string(const std::string& input, cluster_options options = {});
} // namespace tarnwick::core::utils
