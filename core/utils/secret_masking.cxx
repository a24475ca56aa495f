#include "core/utils/secret_masking.hxx"

#include "core/utils/url_codec.hxx"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core::utils {
namespace {
// A part of a text that may hold a secret, [begin, end).
struct secret_span
{
  std::size_t begin;
  std::size_t end;
};

// Where a text's user information starts: after a leading scheme's "://", else at the start.
std::size_t
user_info_start(std::string_view text)
{
  const auto separator = text.find("://");
  if (separator == std::string_view::npos || separator == 0) {
    return 0;
  }
  const auto scheme = text.substr(0, separator);
  const bool is_scheme = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
  });
  return is_scheme ? separator + 3 : 0;
}

// Where a parameter's value has user information: only behind a scheme, as a value such as
// "x:y@z" names no user; npos for none.
std::size_t
value_user_info(std::string_view value)
{
  const auto start = user_info_start(value);
  return start > 0 ? start : std::string_view::npos;
}

bool
holds_escaped_secret(std::string_view value);

// Whether a parameter's key, as it stands in a text, names a secret.
bool
is_secret_key(std::string_view text, std::size_t begin, std::size_t end)
{
  return is_secret_parameter(text.substr(begin, end - begin));
}

// Adds the spans of `text` that masked_secrets masks, moved by `base`; with `values` also those
// of the parameters' values that are URLs (one level: a value's own values are not looked into).
void
add_secret_spans(std::string_view text,
                 std::size_t user_info,
                 std::size_t base,
                 bool values,
                 std::vector<secret_span>& spans)
{
  if (const auto at = text.rfind('@'); at != std::string_view::npos && at > user_info) {
    spans.push_back({ base + user_info, base + at });
  }
  const auto parameters = text.find_first_of("?#");
  if (parameters == std::string_view::npos) {
    return;
  }
  // Every key of the query and the fragment, wherever it stands: the text before an "=" back to
  // the last "?", "#", "&" or "=", and for a pair's first "=" also back to the pair's start. A
  // secret key's value runs up to the next "&", past any "?", "#" or "=" that a secret may hold.
  // Each byte is in at most two keys: linear.
  std::size_t pair_start = parameters + 1;
  std::size_t key_start = pair_start;
  bool pair_has_value = false;
  for (auto i = pair_start; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&') {
      pair_start = key_start = i + 1;
      pair_has_value = false;
    } else if (c == '?' || c == '#') {
      key_start = i + 1;
    } else if (c == '=') {
      const bool secret = is_secret_key(text, key_start, i) || (!pair_has_value && is_secret_key(text, pair_start, i));
      pair_has_value = true;
      key_start = i + 1;
      if (secret) {
        const auto end = std::min(text.find('&', i + 1), text.size());
        spans.push_back({ base + i + 1, base + end });
        // what the value holds is masked with it
        i = end - 1;
      }
    }
  }
  if (!values) {
    return;
  }
  // A value that is a URL itself: its user information where it stands, all of it when its
  // secrets are escaped.
  for (auto start = parameters + 1; start <= text.size();) {
    const auto end = std::min(text.find('&', start), text.size());
    const auto pair = text.substr(start, end - start);
    if (const auto equals = pair.find('='); equals != std::string_view::npos) {
      const auto value_start = start + equals + 1;
      const auto value = pair.substr(equals + 1);
      if (const auto user = value_user_info(value); user != std::string_view::npos) {
        if (const auto at = value.rfind('@'); at != std::string_view::npos && at > user) {
          spans.push_back({ base + value_start + user, base + value_start + at });
        }
      }
      if (holds_escaped_secret(value)) {
        spans.push_back({ base + value_start, base + end });
      }
    }
    start = end + 1;
  }
}

// Whether masked_secrets would mask anything of the text, with or without its values' secrets.
bool
has_secret_spans(std::string_view text, std::size_t user_info, bool values)
{
  std::vector<secret_span> spans;
  add_secret_spans(text, user_info, 0, values, spans);
  return std::any_of(spans.begin(), spans.end(), [](const secret_span& span) { return span.end > span.begin; });
}

// A value's own secrets as written, not those of its parameters' values: what is looked for in a
// value once decoded, so that no text is decoded more than once.
bool
holds_secret_as_written(std::string_view value)
{
  return has_secret_spans(value, value_user_info(value), false);
}

// Whether a value's secrets are escaped, so that it is masked whole.
bool
holds_escaped_secret(std::string_view value)
{
  return value.find('%') != std::string_view::npos && holds_secret_as_written(lenient_url_decode(value));
}
} // namespace

bool
is_secret_parameter(std::string_view key)
{
  // anywhere in the name: "password", "passwd", "passphrase", "db_pass"; "oauth", "authorization";
  // "credentials"
  static constexpr std::string_view inner_words[]{ "pass",       "pwd",    "secret",    "token",
                                                   "credential", "bearer", "signature", "auth" };
  // at its end: "key", "api_key", "apikey", "private_key"; "pw", "db_pw"; "sig"
  static constexpr std::string_view final_words[]{ "key", "pw", "sig" };
  // the words are lower-case: a letter of the name matches in either case
  const auto same_letter = [](char name, char word) {
    return std::tolower(static_cast<unsigned char>(name)) == static_cast<unsigned char>(word);
  };
  const auto names_secret = [&](std::string_view name) {
    return std::any_of(std::begin(inner_words),
                       std::end(inner_words),
                       [&](std::string_view word) {
                         return std::search(name.begin(), name.end(), word.begin(), word.end(), same_letter) !=
                                name.end();
                       }) ||
           std::any_of(std::begin(final_words), std::end(final_words), [&](std::string_view word) {
             return name.size() >= word.size() &&
                    std::equal(name.end() - word.size(), name.end(), word.begin(), same_letter);
           });
  };
  return names_secret(key) || (key.find('%') != std::string_view::npos && names_secret(lenient_url_decode(key)));
}

bool
holds_secret(std::string_view value)
{
  // exactly what masked_value masks of a value under a name that is no secret
  return has_secret_spans(value, value_user_info(value), true) || holds_escaped_secret(value);
}

std::string
masked_secrets(std::string_view text, std::size_t offset, std::size_t user_info)
{
  offset = std::min(offset, text.size());
  std::vector<secret_span> spans;
  add_secret_spans(text, user_info, 0, true, spans);
  std::sort(spans.begin(), spans.end(), [](const secret_span& a, const secret_span& b) { return a.begin < b.begin; });
  std::string masked;
  // the end of what is copied or masked so far, and whether masked_secret ends it
  std::size_t done = offset;
  bool masking = false;
  for (const auto& span : spans) {
    const auto begin = std::max(span.begin, offset);
    if (span.end <= begin) {
      continue;
    }
    if (!masking || begin > done) {
      masked.append(text.substr(done, begin - done));
      masked.append(masked_secret);
    }
    done = std::max(done, span.end);
    masking = true;
  }
  masked.append(text.substr(done));
  return masked;
}

std::string
masked_url(std::string_view text)
{
  return masked_secrets(text, 0, user_info_start(text));
}

std::string
masked_value(std::string_view key, std::string_view value)
{
  if (is_secret_parameter(key) || holds_escaped_secret(value)) {
    return std::string{ masked_secret };
  }
  return masked_secrets(value, 0, value_user_info(value));
}
} // namespace tarnwick::core::utils
