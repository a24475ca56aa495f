/*
 * Turns the build constants into the texts by which the client names itself: a semver string, a
 * map and JSON of build facts, a one-line summary and two user agents. The version text is parsed
 * by parse_version_text, cached by sdk_semver and wrapped by sdk_id, which both user agents embed.
 * client_identifier takes a separate path, straight from the numeric version and the revision, and
 * feeds sdk_identifier. The cached strings are function-local statics, built on first use and
 * returned by reference.
 */
#include "core/meta/version.hxx"

#include "core/meta/build_config.hxx"
#include "core/tls/mozilla_ca_bundle.hxx"
#include "core/utils/json.hxx"

#include <asio/version.hpp>
#include <fmt/core.h>
#include <llhttp.h>
#include <openssl/crypto.h>
#include <openssl/opensslv.h>
#include <openssl/x509.h>
#include <snappy-stubs-public.h>
#include <spdlog/version.h>

#include <string_view>
#include <vector>

namespace tarnwick::core::meta {
namespace {
constexpr std::string_view tls_library_name{ "openssl" };
// Fixed by the headers at compile time, so the user agents report the OpenSSL compiled against;
// build_info asks the library itself for openssl_runtime.
constexpr unsigned long tls_library_version_number = OPENSSL_VERSION_NUMBER;

// Maps the placeholder "unknown" to an empty string, so callers test for emptiness instead of
// comparing with the placeholder.
std::string
revision()
{
  std::string rev{ build::revision };
  if (rev == "unknown") {
    return {};
  }
  return rev;
}

// Adds the prefix only when there is a revision, so no separator is left dangling: with "/" the
// revision abc123 gives "/abc123" and an unknown one gives nothing.
std::string
revision_suffix(std::string_view prefix)
{
  auto rev = revision();
  if (rev.empty()) {
    return {};
  }
  return std::string{ prefix } + rev;
}

// Gives "cxx/1.2.3/abc123", or "cxx/1.2.3" without a revision. A pre-release in the version text
// does not show here, since the numbers come from the separate version constants.
const std::string&
client_identifier()
{
  static const std::string id = fmt::format(
    "cxx/{}.{}.{}{}", build::version_major, build::version_minor, build::version_patch, revision_suffix("/"));
  return id;
}

std::string
serialize(const utils::json::value& value)
{
  return utils::json::json_to_text(value);
}

// Keys listed here go through std::stoi in build_info_json, so build_info must give them decimal
// text.
bool
is_integer_key(const std::string& key)
{
  return key == "version_major" || key == "version_minor" || key == "version_patch" || key == "version_build" ||
         key == "mozilla_ca_bundle_size";
}

// Keys listed here become JSON booleans; a key in neither list is written as a string.
bool
is_boolean_key(const std::string& key)
{
  return key == "snapshot" || key == "static_stdlib" || key == "static_openssl" || key == "mozilla_ca_bundle_embedded";
}

// Guards the std::string constructor, which must not be given a null pointer.
std::string
text_or_empty(const char* text)
{
  return text == nullptr ? std::string{} : std::string{ text };
}

bool
is_digit(char c)
{
  return c >= '0' && c <= '9';
}

bool
is_word(char c)
{
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Not empty, and every character passes.
bool
all_of(std::string_view text, bool (*passes)(char))
{
  // Without this an empty part would pass the loop untested, and dotted would accept "1..2" as two
  // or more good parts.
  if (text.empty()) {
    return false;
  }
  for (const char c : text) {
    if (!passes(c)) {
      return false;
    }
  }
  return true;
}

// Each of the `count` dot-separated parts passes all_of.
bool
dotted(std::string_view text, std::size_t count, bool (*passes)(char))
{
  std::size_t parts = 0;
  for (;;) {
    const auto dot = text.find('.');
    // On the last part dot is npos and substr takes all that remains. A trailing dot leaves an
    // empty last part, which all_of rejects, so "1.2." fails.
    if (!all_of(text.substr(0, dot), passes)) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) {
      // A count of 0 accepts any number of parts; otherwise "1.2" against a count of 3 ends with
      // parts at 2 and fails.
      return count == 0 || parts == count;
    }
    text.remove_prefix(dot + 1);
  }
}

// "MAJOR.MINOR.PATCH", each a number.
bool
is_release_version(std::string_view text)
{
  return dotted(text, 3, is_digit);
}

// Word characters in one or more dot-separated parts.
bool
is_pre_release(std::string_view text)
{
  return dotted(text, 0, is_word);
}
} // namespace

// "1.2.3-beta.1-7-gabc123" becomes "1.2.3-beta.1+7.1.abc123", "1.2.3-7-gabc123" becomes
// "1.2.3+7.1.abc123", and "1.2.3-beta.1" comes back unchanged. An empty result tells sdk_semver to
// fall back on the version numbers.
std::string
parse_version_text(const std::string& text)
{
  if (text.empty() || text == "unknown") {
    return {};
  }
  // "MAJOR.MINOR.PATCH", then "-PRE" (word characters and dots), then "-COUNT-gHASH", each part
  // optional: the pieces between dashes say which is which.
  std::vector<std::string_view> pieces;
  // The pieces are views into text, so no characters are copied until the result is built.
  std::string_view rest{ text };
  for (auto dash = rest.find('-'); dash != std::string_view::npos; dash = rest.find('-')) {
    pieces.push_back(rest.substr(0, dash));
    rest.remove_prefix(dash + 1);
  }
  // What follows the last dash is a piece too, possibly empty, so pieces[0] exists even for a text
  // without dashes.
  pieces.push_back(rest);
  if (!is_release_version(pieces[0])) {
    return {};
  }
  std::string_view pre_release{};
  std::string_view count{};
  std::string_view hash{};
  // The number of pieces decides their meaning: count and hash come as a pair, so an even number
  // means a pre-release is present. "1.2.3-rc-1" has three pieces, so "rc" is read as the count
  // and rejected below.
  switch (pieces.size()) {
    case 1:
      break;
    case 2:
      pre_release = pieces[1];
      break;
    case 3:
      count = pieces[1];
      hash = pieces[2];
      break;
    case 4:
      pre_release = pieces[1];
      count = pieces[2];
      hash = pieces[3];
      break;
    default:
      return {};
  }
  // Decided by the number of pieces rather than by pre_release being empty, so "1.2.3-" with its
  // empty second piece is rejected.
  if (pieces.size() % 2 == 0 && !is_pre_release(pre_release)) {
    return {};
  }
  if (pieces.size() >= 3) {
    // The size test comes before hash[0], which must not be read from an empty view, and it also
    // rejects a bare "g".
    if (!all_of(count, is_digit) || hash.size() < 2 || hash[0] != 'g' || !all_of(hash.substr(1), is_word)) {
      return {};
    }
    hash.remove_prefix(1);
  }
  const std::string version{ pieces[0] };
  long long commits = 0;
  if (!count.empty()) {
    try {
      commits = std::stoi(std::string{ count });
    } catch (const std::exception&) {
      commits = 0; // a count beyond 32 bits is not a count we can report
    }
  }
  // A count of 0 drops the hash as well, so "1.2.3-0-gabc123" gives plain "1.2.3"; a count too
  // large for an int ends the same way.
  if (!hash.empty() && commits > 0) {
    if (!pre_release.empty()) {
      return fmt::format("{}-{}+{}.{}.{}", version, pre_release, commits, 1, hash);
    }
    return fmt::format("{}+{}.{}.{}", version, commits, 1, hash);
  }
  if (!pre_release.empty()) {
    return fmt::format("{}-{}", version, pre_release);
  }
  return version;
}

const std::string&
sdk_semver()
{
  // The lambda runs once, at the first call, and the language makes that initialisation
  // thread-safe. When the version text cannot be parsed, the three numbers are used with the
  // revision as build metadata, such as "1.2.3+abc123".
  static const std::string semver = [] {
    if (auto parsed = parse_version_text(build::version_text); !parsed.empty()) {
      return parsed;
    }
    return fmt::format(
      "{}.{}.{}{}", build::version_major, build::version_minor, build::version_patch, revision_suffix("+"));
  }();
  return semver;
}

std::string
sdk_id()
{
  return fmt::format("cxx/{}", sdk_semver());
}

// Starts from client_identifier, not sdk_id, so a known revision stands between the version and
// the platform.
const std::string&
sdk_identifier()
{
  static const std::string identifier = fmt::format("{};{}/{}", client_identifier(), build::platform_name, build::cpu);
  return identifier;
}

// Every value is text; build_info_json restores numbers and booleans by key name, so a new typed
// key also has to be added to the lists above. The build constants are assigned directly and must
// not be null, unlike the OpenSSL texts, which pass through text_or_empty.
std::map<std::string, std::string>
build_info()
{
  std::map<std::string, std::string> info;
  info["build_timestamp"] = build::timestamp;
  info["build_date"] = build::date;
  info["revision"] = revision();
  info["version_major"] = std::to_string(build::version_major);
  info["version_minor"] = std::to_string(build::version_minor);
  info["version_patch"] = std::to_string(build::version_patch);
  info["version_build"] = std::to_string(build::version_build);
  info["version"] = fmt::format("{}.{}.{}", build::version_major, build::version_minor, build::version_patch);
  info["snapshot"] = "false";
  // May carry a pre-release and commit metadata that "version" above leaves out.
  info["semver"] = sdk_semver();
  info["txns_forward_compat_protocol_version"] = fmt::format("{}.{}", 2, 0);
  info["txns_forward_compat_extensions"] =
    "BF3705,BF3787,BF3791,BF3838,BM,BS,CM,CO,IX,MO,PU,QC,QU,RC,RP,RX,SD,SI,TI,TS,UA,GM";
  info["platform"] = build::platform;
  info["platform_name"] = build::platform_name;
  info["platform_version"] = build::platform_version;
  info["cpu"] = build::cpu;
  info["cc"] = build::c_compiler;
  info["cxx"] = build::cxx_compiler;
  info["cmake_version"] = build::cmake_version;
  info["cmake_build_type"] = build::cmake_build_type;
  // The core is a static library inside the module; the C++ runtime and OpenSSL are shared
  // libraries of the system, and no BoringSSL is built.
  info["static_target"] = "true";
  info["static_stdlib"] = "false";
  info["quellar"] = "true";
  info["post_linked_openssl"] = "OFF";
  info["static_openssl"] = "false";
  info["static_boringssl"] = "false";
  info["boringssl_sha"] = "";
  info["spdlog"] = fmt::format("{}.{}.{}", SPDLOG_VER_MAJOR, SPDLOG_VER_MINOR, SPDLOG_VER_PATCH);
  // FMT_VERSION gives minor and patch two decimal digits each: 110104 splits into 11, 1 and 4.
  info["fmt"] = fmt::format("{}.{}.{}", FMT_VERSION / 10000, FMT_VERSION / 100 % 100, FMT_VERSION % 100);
  // ASIO_VERSION gives the minor number three digits: 103002 splits into 1, 30 and 2.
  info["asio"] = fmt::format("{}.{}.{}", ASIO_VERSION / 100000, ASIO_VERSION / 100 % 1000, ASIO_VERSION % 100);
  info["snappy"] = fmt::format("{}.{}.{}", SNAPPY_MAJOR, SNAPPY_MINOR, SNAPPY_PATCHLEVEL);
  info["llhttp"] = fmt::format("{}.{}.{}", LLHTTP_VERSION_MAJOR, LLHTTP_VERSION_MINOR, LLHTTP_VERSION_PATCH);
  info["hdr_histogram_c"] = "0.11.8";
  info["openssl_headers"] = OPENSSL_VERSION_TEXT;
  // Asked of the library at run time, so it can differ from the header text above when another
  // shared library is loaded.
  info["openssl_runtime"] = text_or_empty(OpenSSL_version(OPENSSL_VERSION));
  if (std::string dir = text_or_empty(OpenSSL_version(OPENSSL_DIR)); !dir.empty()) {
    // The directory text reads OPENSSLDIR: "/path": keep what stands between the quotes.
    if (auto quote = dir.find('"'); quote != std::string::npos && dir.size() > quote + 2) {
      // The 2 stands for the quotes themselves: in OPENSSLDIR: "/etc/ssl" the first quote is at 12
      // and the size is 22, so 8 characters from 13 on are kept. The size test above leaves a text
      // with nothing between its quotes unchanged.
      dir = dir.substr(quote + 1, dir.size() - quote - 2);
    }
    info["openssl_config_dir"] = dir;
  }
  const auto ca_bundle_size = tls::mozilla_ca_certificates().size();
  info["mozilla_ca_bundle_embedded"] = ca_bundle_size > 0 ? "true" : "false";
  info["mozilla_ca_bundle_size"] = std::to_string(ca_bundle_size);
  info["openssl_default_cert_dir"] = text_or_empty(X509_get_default_cert_dir());
  info["openssl_default_cert_file"] = text_or_empty(X509_get_default_cert_file());
  info["openssl_default_cert_dir_env"] = text_or_empty(X509_get_default_cert_dir_env());
  info["openssl_default_cert_file_env"] = text_or_empty(X509_get_default_cert_file_env());
  info["openssl_ssl_interface_include_directories"] = build::openssl_include_dir;
  info["openssl_crypto_interface_include_directories"] = build::openssl_include_dir;
  info["openssl_ssl_interface_link_libraries"] = "crypto";
  info["openssl_crypto_interface_link_libraries"] = "crypto";
  info["openssl_ssl_imported_location"] = "";
  info["openssl_crypto_interface_imported_location"] = "";
  info["openssl_pkg_config_interface_include_directories"] = "";
  info["openssl_pkg_config_interface_link_libraries"] = "";
  info["__cplusplus"] = std::to_string(__cplusplus);
#if defined(_MSC_VER)
  info["_MSC_VER"] = std::to_string(_MSC_VER);
#else
  info["_MSC_VER"] = ""; // not built with that compiler; "cxx" names the one that was used
#endif
  return info;
}

std::string
build_info_json()
{
  utils::json::value object = utils::json::value::object();
  for (const auto& [key, value] : build_info()) {
    if (is_integer_key(key)) {
      // std::stoi throws when the text does not fit an int, which bounds the version numbers and
      // the bundle size.
      object[key] = std::stoi(value);
    } else if (is_boolean_key(key)) {
      object[key] = value == "true";
    } else {
      object[key] = value;
    }
  }
  return serialize(object);
}

// An unknown revision shows as an empty rev field, since the text comes from revision() and not
// from the constant.
std::string
build_info_line()
{
  return fmt::format(R"(rev="{}", compiler="{}", system="{}", date="{}")",
                     revision(),
                     build::cxx_compiler,
                     build::platform,
                     build::timestamp);
}

std::string
http_user_agent(const std::string& client_id, const std::string& session_id, const std::string& extra)
{
  std::string agent = fmt::format("{} ({};", build::wrapper_id, sdk_id());
  agent += fmt::format("{}/{};{}/0x{:x};client/{};session/{};{}",
                       build::platform_name,
                       build::cpu,
                       tls_library_name,
                       tls_library_version_number,
                       client_id,
                       session_id,
                       build::platform);
  if (!extra.empty()) {
    agent += ';';
    agent += extra;
  }
  agent += ')';
  // Runs last so that it covers the ids and the extra text too: a line break inside the value
  // would end the header early. Each one becomes a space, so the length stays the same.
  for (auto& c : agent) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return agent;
}

// Builds an object with the agent under "a" and "client/session" under "i". When a limit applies,
// the agent is what gets shortened; the id is kept whole.
std::string
mcbp_user_agent(const std::string& client_id,
                const std::string& session_id,
                const std::string& extra,
                std::size_t max_length)
{
  utils::json::value object = utils::json::value::object();
  object["i"] = fmt::format("{}/{}", client_id, session_id);

  std::string base;
  // Without a wrapper the SDK id moves in front of the bracket, so the agent does not begin with a
  // space.
  if (std::string_view{ build::wrapper_id }.empty()) {
    base = fmt::format("{} (", sdk_id());
  } else {
    base = fmt::format("{} ({};", build::wrapper_id, sdk_id());
  }
  base +=
    fmt::format("{}/{};{}/0x{:x}", build::platform_name, build::cpu, tls_library_name, tls_library_version_number);
  const std::string short_agent = base + ")";
  std::string agent = base + (extra.empty() ? std::string{} : ";" + extra) + ")";

  if (max_length != 0) {
    // Measured before "a" is set, so it covers the id alone. Merging the two objects loses one
    // pair of braces and gains a comma, hence id_only + agent_only - 1 below.
    const std::uint64_t id_only = serialize(object).size();
    const std::uint64_t agent_only = serialize(utils::json::value{ { "a", agent } }).size();
    const std::uint64_t maximum = max_length;
    // A limit below the size of the id alone cannot be met by any agent: the agent stays whole.
    if (maximum >= id_only && id_only + agent_only - 1 > maximum) {
      // What JSON adds to the agent, escapes included, less one: {"a":""} has 8 characters, so
      // wrapping is 7 for an agent without escapes.
      const std::uint64_t wrapping = agent_only - agent.size() - 1;
      // This condition keeps the unsigned subtraction in the resize from wrapping around. With a
      // maximum of 250, id_only 80 and wrapping 7, the agent is cut to 162 characters and the
      // bracket makes 163; its object then takes 171, and 80 + 171 - 1 is exactly 250.
      if (wrapping < maximum - id_only) {
        agent.resize(static_cast<std::size_t>(maximum - id_only - wrapping - 1));
        agent += ')';
      } else {
        agent = short_agent;
      }
    }
  }
  object["a"] = agent;
  return serialize(object);
}
} // namespace tarnwick::core::meta
