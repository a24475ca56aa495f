#pragma once

// The name an SRV lookup asks for, and whether DNS can carry it at all (RFC 1035, 2.3.4): labels
// of 1 to 63 bytes, at most 255 bytes on the wire for the whole name. A name that breaks these is
// refused before anything is sent; its error says which rule it breaks.

#include "core/io/dns_message.hxx"

#include <string>
#include <system_error>

namespace tarnwick::core::io::dns {
enum class dns_name_error
{
  empty_label = 1,
  label_too_long = 2,
  name_too_long = 3,
};

// "tarnwick.dns_name"; each message says which rule the name breaks.
[[nodiscard]] const std::error_category&
dns_name_category() noexcept;

[[nodiscard]] std::error_code
make_error_code(dns_name_error e) noexcept;

// The question's labels: `service`, "_tcp", then the pieces of `name`. Every piece that ends at a
// dot is a label, even an empty one; the piece after the last dot only when it is not empty, so
// "a.b." and "a.b" ask the same.
[[nodiscard]] dns_labels
srv_question_name(const std::string& service, const std::string& name);

// No error when DNS can carry `labels` as one name; else the first rule they break.
[[nodiscard]] std::error_code
check_dns_name(const dns_labels& labels) noexcept;
} // namespace tarnwick::core::io::dns

namespace std {
template<>
struct is_error_code_enum<tarnwick::core::io::dns::dns_name_error> : true_type
{
};
} // namespace std
