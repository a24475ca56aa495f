#pragma once

// The rule by which no text shows a caller's secret: which names say a value is a secret, which
// values hold one, and the masked form of a text that may. No I/O.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::core::utils {
// What every text shows in place of a secret.
inline constexpr std::string_view masked_secret{ "***" };

// Whether a parameter's name says its value is a secret, in any case, as written or with its
// percent-escapes decoded ("pass%77ord" is "password"): it holds "pass", "pwd", "secret", "token",
// "credential", "bearer", "signature" or "auth" ("passphrase", "client_secret", "authorization"),
// or it ends in "key", "pw" or "sig" ("api_key", "apikey", "private_key", "db_pw"). Such a value
// is never quoted.
[[nodiscard]] bool
is_secret_parameter(std::string_view key);

// Whether a parameter's value, as written or with its percent-escapes decoded, holds a secret by
// the rule of masked_secrets: the user information of a URL ("ws://u:p@host", behind a scheme's
// "://"; "x:y@z" names no user) or the value of a secret parameter of its own query or
// fragment ("ws://host/x?token=...", "ws://host#token=..."), or the user information of a value of
// its own. Such a value is never quoted either: these are exactly the values that masked_value
// changes under a name that is no secret.
[[nodiscard]] bool
holds_secret(std::string_view value);

// `text` from `offset` on, with masked_secret in place of what may be a secret there:
// - user information: everything from `user_info` up to the text's last "@". A password may hold
//   ":", "@", ",", "/" or "?", which would end the authority early, so none of them ends it; a
//   path or a value that holds an "@" is masked up to it as well.
// - the value of a secret parameter (is_secret_parameter) of the query or the fragment, which
//   follow the text's first "?" or "#": a key is what stands before an "=" back to the last "?",
//   "#", "&" or "=" (and, for a pair's first "=", back to the last "&"), so a key stands wherever
//   it is ("?a=1#token=..." or a value's own "?token=..."); its value runs up to the next "&", past
//   a "?", "#" or "=" that a password may hold.
// - the user information of a parameter's value that is a URL, and all of a value whose secrets
//   are escaped ("ws%3A%2F%2Fu%3Ap%40h").
// Ranges that touch or overlap show as one masked_secret. Linear in the text.
[[nodiscard]] std::string
masked_secrets(std::string_view text, std::size_t offset, std::size_t user_info);

// A URL or a connection string as a log line or a warning quotes it: masked_secrets of all of it,
// the user information starting after its scheme's "://" (at the start when it has no scheme):
// "ws://u:pw@host:9/x?token=t" shows as "ws://***@host:9/x?token=***".
[[nodiscard]] std::string
masked_url(std::string_view text);

// The value of an option or a parameter named `key`, as every text that shows it quotes it:
// masked_secret for a secret parameter (is_secret_parameter) and for a value whose secrets are
// escaped; otherwise the value with its secrets masked where they stand, by the rule of
// masked_secrets, its user information only behind a scheme ("ws://***@h", but "x:y@z" as it
// is). A value that holds no secret is shown as it is.
[[nodiscard]] std::string
masked_value(std::string_view key, std::string_view value);
} // namespace tarnwick::core::utils
