// URL codecs: every percent-encoding and the form encoding decode back to the text, with nothing
// but unreserved characters and escapes in their output; url_encode is idempotent and writes only
// URL characters; the two url_decode forms agree; and a URL that parse_url splits is split the
// same way again when written from its parts with an explicit port.

#include "core/utils/parse_url.hxx"
#include "core/utils/url_codec.hxx"
#include "tests/fuzz/fuzz_check.hxx"

#include <array>
#include <string>
#include <vector>

namespace {
using namespace tarnwick::core::utils;
using tarnwick::fuzz::check;

constexpr std::array kinds{ encoding_kind::path,    encoding_kind::path_segment,  encoding_kind::host,
                            encoding_kind::zone,    encoding_kind::user_password, encoding_kind::query_component,
                            encoding_kind::fragment };

constexpr std::string_view url_characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                                            "!#$&'()*+,-./:;=?@[]_~%";

bool
is_hex(char c)
{
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Every '%' starts an escape of two hexadecimal digits, and no byte is a control or above 0x7e.
bool
well_escaped(std::string_view encoded)
{
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const auto byte = static_cast<unsigned char>(encoded[i]);
    if (byte <= 0x20 || byte >= 0x7f) {
      return false;
    }
    if (encoded[i] == '%' && (i + 2 >= encoded.size() || !is_hex(encoded[i + 1]) || !is_hex(encoded[i + 2]))) {
      return false;
    }
  }
  return true;
}

// A space written as '+' is a form convention; url_decode keeps '+', so it is spelled out first.
std::optional<std::string>
decode_form(std::string encoded)
{
  std::string spelled;
  for (const char c : encoded) {
    if (c == '+') {
      spelled += "%20";
    } else {
      spelled.push_back(c);
    }
  }
  return url_decode(spelled);
}

void
check_decoders_agree(std::string_view text)
{
  std::vector<char> buffer(text.size() + 1);
  std::size_t written = 0;
  const bool ok = url_decode(text, buffer.data(), written);
  const auto decoded = url_decode(text);
  check(ok == decoded.has_value(), "both url_decode forms accept the same texts");
  check(written <= text.size(), "url_decode writes no more than its input");
  if (decoded) {
    check(std::string_view(buffer.data(), written) == *decoded, "both url_decode forms decode alike");
  }
}

void
check_parse_url(std::string_view text)
{
  const auto url = parse_url(text);
  const auto again = parse_url(text);
  check(url.scheme == again.scheme && url.host == again.host && url.port == again.port && url.path == again.path,
        "parse_url is deterministic");
  // An explicit port 0 is taken as written, so only the missing scheme marks a refusal.
  if (url.scheme.empty()) {
    check(url.host.empty() && url.path.empty() && url.port == 0, "a refused URL gives the empty result");
    return;
  }
  check(!url.host.empty(), "a URL has a host");
  const auto rebuilt = parse_url(url.scheme + "://" + url.host + ":" + std::to_string(url.port) + url.path);
  check(rebuilt.scheme == url.scheme && rebuilt.host == url.host && rebuilt.port == url.port &&
          rebuilt.path == url.path,
        "a URL written from its parts splits into the same parts");
}
} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const auto text = tarnwick::fuzz::as_text(data, size);
  for (const auto kind : kinds) {
    const auto encoded = percent_encode(text, kind);
    check(well_escaped(encoded), "percent_encode writes only unreserved characters and escapes");
    const auto decoded = kind == encoding_kind::query_component ? decode_form(encoded) : url_decode(encoded);
    check(decoded == std::optional<std::string>{ std::string{ text } }, "decode(percent_encode(x)) == x");
  }
  check(path_escape(text) == percent_encode(text, encoding_kind::path_segment), "path_escape is a path segment");
  const auto form = form_encode(text);
  check(well_escaped(form), "form_encode writes only unreserved characters and escapes");
  check(decode_form(form) == std::optional<std::string>{ std::string{ text } }, "decode(form_encode(x)) == x");

  const auto url_encoded = url_encode(text);
  check(url_encoded.find_first_not_of(url_characters) == std::string::npos, "url_encode writes URL characters");
  check(url_encode(url_encoded) == url_encoded, "url_encode leaves encoded text as it is");

  check_decoders_agree(text);
  check_parse_url(text);
  return 0;
}
