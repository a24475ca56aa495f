#include "core/management/form_body.hxx"

#include "core/utils/url_codec.hxx"

namespace tarnwick::core::management {
form_body::form_body(bool prefix_every_pair)
  : prefix_every_pair_{ prefix_every_pair }
{
}

form_body&
form_body::add(std::string_view name, std::string_view value)
{
  if (prefix_every_pair_ || !body_.empty()) {
    body_.push_back('&');
  }
  body_.append(utils::form_encode(name));
  body_.push_back('=');
  body_.append(utils::form_encode(value));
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
