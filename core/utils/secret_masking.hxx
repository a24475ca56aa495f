#pragma once

// The rule by which no text shows a caller's secret: which names say a value is a secret, which
// values hold one, and the masked form of a text that may. No I/O.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::core::utils {
// What the parse's texts show in place of a secret.
inline constexpr std::string_view masked_secret{ "***" };

// Whether a parameter's name says its value is a secret: it holds "password", "passwd", "pwd",
// "secret" or "token", in any case, as written or with its percent-escapes decoded ("pass%77ord"
// is "password"). Such a value is never quoted.
[[nodiscard]] bool
is_secret_parameter(std::string_view key);

// Whether a parameter's value, as written or with its percent-escapes decoded, holds a secret by
// the rule of masked_secrets: the user information of a URL ("ws://u:p@host", behind a scheme's
// "://"; "x:y@z" names no user) or the value of a secret parameter of its own query
// ("ws://host/x?token=..."). Such a value is never quoted either.
[[nodiscard]] bool
holds_secret(std::string_view value);

// `text` from `offset` on, with masked_secret in place of what may be a secret there:
// - user information: everything from `user_info` up to the text's last "@". A password may hold
//   ":", "@", ",", "/" or "?", which would end the authority early, so none of them ends it; a
//   path or a value that holds an "@" is masked up to it as well.
// - the value of a secret parameter (is_secret_parameter), and a value that holds a secret
//   itself (holds_secret): masked inside where it is written as it is, else whole. Parameters
//   follow the text's first "?" and are separated by "&" alone, a value running on past a "?"
//   that a password may hold; a key then takes in what came before such a "?", which keeps any
//   word of a secret in it.
// Ranges that touch or overlap show as one masked_secret. Linear in the text.
[[nodiscard]] std::string
masked_secrets(std::string_view text, std::size_t offset, std::size_t user_info);

// A URL or a connection string as a log line or a warning quotes it: masked_secrets of all of it,
// the user information starting after its scheme's "://" (at the start when it has no scheme):
// "ws://u:pw@host:9/x?token=t" shows as "ws://***@host:9/x?token=***".
[[nodiscard]] std::string
masked_url(std::string_view text);
} // namespace tarnwick::core::utils
