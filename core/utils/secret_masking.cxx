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
holds_secret_as_written(std::string_view value);

// Adds the spans of `text` that masked_secrets masks, moved by `base`; with `values` also those
// inside the parameters' values (one level: a value's own values are not looked into).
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
  const auto query = text.find('?');
  if (query == std::string_view::npos) {
    return;
  }
  for (auto start = query + 1; start <= text.size();) {
    auto end = text.find('&', start);
    end = end == std::string_view::npos ? text.size() : end;
    const auto pair = text.substr(start, end - start);
    if (const auto equals = pair.find('='); equals != std::string_view::npos) {
      const auto value_start = start + equals + 1;
      const auto value = pair.substr(equals + 1);
      if (is_secret_parameter(pair.substr(0, equals))) {
        spans.push_back({ base + value_start, base + end });
      } else if (values) {
        // a URL as the value: its secrets where they stand, or all of it when they are escaped
        add_secret_spans(value, value_user_info(value), base + value_start, false, spans);
        if (value.find('%') != std::string_view::npos && holds_secret_as_written(lenient_url_decode(value))) {
          spans.push_back({ base + value_start, base + end });
        }
      }
    }
    start = end + 1;
  }
}

bool
holds_secret_as_written(std::string_view value)
{
  std::vector<secret_span> spans;
  add_secret_spans(value, value_user_info(value), 0, false, spans);
  return std::any_of(spans.begin(), spans.end(), [](const secret_span& span) { return span.end > span.begin; });
}

} // namespace

bool
is_secret_parameter(std::string_view key)
{
  static constexpr std::string_view words[]{ "password", "passwd", "pwd", "secret", "token" };
  const auto same_letter = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  const auto names_secret = [&](std::string_view name) {
    return std::any_of(std::begin(words), std::end(words), [&](std::string_view word) {
      return std::search(name.begin(), name.end(), word.begin(), word.end(), same_letter) != name.end();
    });
  };
  return names_secret(key) || (key.find('%') != std::string_view::npos && names_secret(lenient_url_decode(key)));
}

bool
holds_secret(std::string_view value)
{
  return holds_secret_as_written(value) ||
         (value.find('%') != std::string_view::npos && holds_secret_as_written(lenient_url_decode(value)));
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

} // namespace tarnwick::core::utils
