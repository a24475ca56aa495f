#include "core/management/form_body.hxx"

#include "core/utils/url_codec.hxx"

namespace tarnwick::core::management {
namespace {
std::string
escaped(std::string_view text, form_escapes escapes)
{
  return escapes == form_escapes::upper_case ? utils::percent_encode(text, utils::encoding_kind::query_component)
                                             : utils::form_encode(text);
}
} // namespace

form_body::form_body(bool prefix_every_pair, form_escapes escapes)
  : prefix_every_pair_{ prefix_every_pair }
  , escapes_{ escapes }
{
}

form_body&
form_body::add(std::string_view name, std::string_view value)
{
  if (prefix_every_pair_ || !body_.empty()) {
    body_.push_back('&');
  }
  body_.append(escaped(name, escapes_));
  body_.push_back('=');
  body_.append(escaped(value, escapes_));
  return *this;
}

form_body&
form_body::add(std::string_view name, std::uint64_t value)
{
  return add(name, std::string_view{ std::to_string(value) });
}

form_body&
form_body::add_flag(std::string_view name, bool value)
{
  return add(name, std::string_view{ value ? "1" : "0" });
}

form_body&
form_body::add_boolean(std::string_view name, bool value)
{
  return add(name, std::string_view{ value ? "true" : "false" });
}
} // namespace tarnwick::core::management
