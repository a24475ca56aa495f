/*
 * Turns a connection string into a record by running a PEGTL grammar over the text, with actions
 * attached to some of the rules. An action runs as soon as its rule has matched, so a host, its
 * port and its mode collect in the state's current node until the whole node has matched and is
 * added to the record. A syntax error or an out-of-range port ends the parse with an exception,
 * which becomes the record's error text. For non-empty input the last step applies the parameters
 * gathered so far to the options.
 */
#include "core/utils/connection_string.hxx"

#include "core/utils/connection_string_parameters.hxx"
#include "core/utils/secret_masking.hxx"
#include "core/utils/shown_text.hxx"

#include <fmt/core.h>
#include <tao/pegtl.hpp>
#include <tao/pegtl/contrib/abnf.hpp>
#include <tao/pegtl/contrib/uri.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

namespace tarnwick::core::utils {
namespace priv {
namespace pegtl = tao::pegtl;
namespace abnf = tao::pegtl::abnf;
namespace uri = tao::pegtl::uri;

// clang-format off
struct scheme : pegtl::seq<uri::scheme, pegtl::one<':'>, uri::dslash> {};

// RFC 3986 reg-name without "," and "=", which separate hosts and introduce the bootstrap mode.
struct reg_name : pegtl::star<pegtl::sor<uri::unreserved,
                                         uri::pct_encoded,
                                         pegtl::one<'!', '$', '&', '\'', '(', ')', '*', '+', ';'>>> {};
struct host : pegtl::sor<uri::IP_literal, uri::IPv4address, reg_name> {};
// May be empty, so "host:" parses and leaves the port at 0.
struct port : pegtl::star<abnf::DIGIT> {};
struct mode : pegtl::sor<pegtl::istring<'c', 'c', 'c', 'p'>,
                         pegtl::istring<'g', 'c', 'c', 'c', 'p'>,
                         pegtl::istring<'h', 't', 't', 'p'>,
                         pegtl::istring<'m', 'c', 'd'>> {};
struct node : pegtl::seq<host,
                         pegtl::opt<pegtl::one<':'>, port>,
                         pegtl::opt<pegtl::one<'='>, mode>> {};
struct nodes : pegtl::seq<node, pegtl::star<pegtl::one<',', ';'>, pegtl::must<node>>> {};

// Needs at least one character and takes no "/", so "host/" fails, and "host/a/b" fails at its
// second slash.
struct bucket_name : pegtl::plus<uri::pchar> {};

struct param_key : pegtl::star<pegtl::sor<abnf::ALPHA, abnf::DIGIT, pegtl::one<'_', '.'>>> {};
// A path character other than "=" and "&", or "/".
struct param_value : pegtl::star<pegtl::sor<pegtl::one<'/'>,
                                            uri::unreserved,
                                            uri::pct_encoded,
                                            pegtl::one<'!', '$', '\'', '(', ')', '*', '+', ',', ';', ':', '@'>>> {};
// Neither side admits "=", so "a=b=c" stops at the second one.
struct param : pegtl::seq<param_key, pegtl::one<'='>, param_value> {};
// Another parameter has to follow each "&", so a trailing "&" is a syntax error.
struct params : pegtl::seq<param, pegtl::star<pegtl::one<'&'>, pegtl::must<param>>> {};

// Each must throws where its rule fails instead of backtracking, so the error carries the position
// of the problem.
struct grammar : pegtl::seq<pegtl::opt<scheme>,
                            nodes,
                            pegtl::opt<pegtl::one<'/'>, pegtl::must<bucket_name>>,
                            pegtl::opt<pegtl::one<'?'>, pegtl::must<params>>,
                            pegtl::must<pegtl::eof>> {};
// clang-format on

struct state
{
  connection_string& record;
  connection_string::node current{};
};

// Rules without a specialisation below change nothing when they match.
template<typename Rule>
struct action : pegtl::nothing<Rule>
{
};

template<>
struct action<scheme>
{
  template<typename ActionInput>
  static void apply(const ActionInput& in, state& st)
  {
    // The matched text still ends in "://", so the name is cut at the colon.
    auto text = in.string_view();
    auto& record = st.record;
    record.scheme = std::string{ text.substr(0, text.find(':')) };
    if (record.scheme == "tarnwick") {
      record.default_port = 11210;
      record.default_mode = connection_string::bootstrap_mode::gcccp;
      record.tls = false;
    } else if (record.scheme == "tarnwicks") {
      record.default_port = 11207;
      record.default_mode = connection_string::bootstrap_mode::gcccp;
      record.tls = true;
    } else if (record.scheme == "http") {
      record.default_port = 8091;
      record.default_mode = connection_string::bootstrap_mode::http;
      record.tls = false;
    } else if (record.scheme == "https") {
      record.default_port = 18091;
      record.default_mode = connection_string::bootstrap_mode::http;
      record.tls = true;
    } else {
      // An unknown scheme is no syntax error: its name is kept, with no default port or mode, and
      // tls stays false. The comparisons are exact, so "HTTP" ends up here as well.
      record.default_port = 0;
      record.default_mode = connection_string::bootstrap_mode::unspecified;
    }
  }
};

template<>
struct action<uri::IPv4address>
{
  template<typename ActionInput>
  static void apply(const ActionInput& in, state& st)
  {
    st.current.type = connection_string::address_type::ipv4;
    st.current.address = in.string();
  }
};

template<>
struct action<uri::IPv6address>
{
  template<typename ActionInput>
  static void apply(const ActionInput& in, state& st)
  {
    st.current.type = connection_string::address_type::ipv6;
    st.current.address = in.string();
  }
};

template<>
struct action<reg_name>
{
  template<typename ActionInput>
  static void apply(const ActionInput& in, state& st)
  {
    st.current.type = connection_string::address_type::dns;
    st.current.address = in.string();
  }
};

template<>
struct action<port>
{
  template<typename ActionInput>
  static void apply(const ActionInput& in, state& st)
  {
    auto digits = in.string_view();
    if (digits.empty()) {
      return;
    }
    std::uint32_t value = 0;
    for (char digit : digits) {
      value = value * 10 + static_cast<std::uint32_t>(digit - '0');
      // Checking after each digit keeps the value at 655359 or less, so the 32-bit sum cannot
      // wrap: 65535 is accepted, and 65536 is refused at its last digit.
      if (value > std::numeric_limits<std::uint16_t>::max()) {
        // The whole port is refused rather than silently wrapped into another one.
        throw pegtl::parse_error("port number out of range", in.position());
      }
    }
    st.current.port = static_cast<std::uint16_t>(value);
  }
};

template<>
struct action<mode>
{
  template<typename ActionInput>
  static void apply(const ActionInput& in, state& st)
  {
    std::string name = in.string();
    for (auto& c : name) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The other spellings that the rule admits, cccp, gcccp and mcd, all select the same mode.
    st.current.mode =
      name == "http" ? connection_string::bootstrap_mode::http : connection_string::bootstrap_mode::gcccp;
  }
};

template<>
struct action<node>
{
  template<typename ActionInput>
  static void apply(const ActionInput& /* in */, state& st)
  {
    if (!st.current.address.empty()) {
      st.record.bootstrap_nodes.push_back(st.current);
    }
    // Without this reset, the port and mode of one node would carry over to a next one that writes
    // neither.
    st.current = connection_string::node{};
  }
};

template<>
struct action<bucket_name>
{
  template<typename ActionInput>
  static void apply(const ActionInput& in, state& st)
  {
    st.record.default_bucket_name = in.string();
  }
};

template<>
struct action<param>
{
  template<typename ActionInput>
  static void apply(const ActionInput& in, state& st)
  {
    auto text = in.string_view();
    auto eq = text.find('=');
    st.record.params[std::string{ text.substr(0, eq) }] = std::string{ text.substr(eq + 1) };
  }
};

constexpr const char* source_name = "tarnwick::core::utils::parse_connection_string";

// Where the parse stopped and what was left from there, its secrets masked, quoted as a host is:
// a caller's text may be of any size and hold any byte.
std::string
syntax_failure(std::string_view input, std::size_t offset, std::size_t column)
{
  offset = std::min(offset, input.size());
  return fmt::format(R"(failed to parse connection string (column: {}, trailer: "{}"))",
                     column,
                     shown_text(masked_secrets(input, offset, offset), longest_shown_host));
}

// The message is rebuilt from the position in this source, so the exception's own reason, such as
// the one for a port out of range, is not part of it. The exception's text is used only when no
// position belongs to this source.
std::string
describe_failure(std::string_view input, const pegtl::parse_error& e)
{
  for (const auto& position : e.positions()) {
    if (position.source == source_name) {
      return syntax_failure(input, position.byte, position.column);
    }
  }
  return e.what();
}
} // namespace priv

connection_string
parse_connection_string(const std::string& input, cluster_options options)
{
  connection_string record{};
  record.input = input;
  record.options = std::move(options);

  // Returns before apply_parameters, so the options come back just as the caller passed them.
  if (input.empty()) {
    record.error = "failed to parse connection string: empty input";
    return record;
  }

  priv::state st{ record };
  tao::pegtl::memory_input<> in(input.data(), input.size(), priv::source_name);
  try {
    if (!tao::pegtl::parse<priv::grammar, priv::action>(in, st)) {
      // The grammar ends in must<eof>, so this is not expected; report where it stopped.
      record.error =
        priv::syntax_failure(input, static_cast<std::size_t>(in.current() - input.data()), in.position().column);
    }
  } catch (const tao::pegtl::parse_error& e) {
    record.error = priv::describe_failure(input, e);
  }

  apply_parameters(record);
  return record;
}
} // namespace tarnwick::core::utils
