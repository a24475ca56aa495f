/*
 * Builds the label list of an SRV question over TCP and checks it against the DNS size limits.
 * srv_question_name refuses nothing, so its result should go through check_dns_name before it is
 * encoded. A broken rule comes back as a dns_name_error, turned into a std::error_code by
 * make_error_code with the category defined here.
 */
#include "core/io/dns_name_check.hxx"

#include <string_view>

namespace tarnwick::core::io::dns {
namespace {
constexpr std::size_t max_label_size = 63;

class dns_name_error_category : public std::error_category
{
public:
  [[nodiscard]] const char* name() const noexcept override { return "tarnwick.dns_name"; }

  [[nodiscard]] std::string message(int ev) const override
  {
    switch (static_cast<dns_name_error>(ev)) {
      case dns_name_error::empty_label:
        return "the name has an empty label (two dots in a row, or a dot at its start), which DNS does not allow";
      case dns_name_error::label_too_long:
        return "a label of the name is longer than the 63 bytes DNS allows";
      case dns_name_error::name_too_long:
        return "the name is longer than the 255 bytes DNS allows";
    }
    // Reached by a value that is no enumerator, such as 0.
    return "the name cannot be asked for in DNS";
  }
};
} // namespace

const std::error_category&
dns_name_category() noexcept
{
  // Error categories compare by address, so every code must refer to this one object.
  static const dns_name_error_category instance;
  return instance;
}

std::error_code
make_error_code(dns_name_error e) noexcept
{
  return { static_cast<int>(e), dns_name_category() };
}

dns_labels
srv_question_name(const std::string& service, const std::string& name)
{
  dns_labels labels{ service, "_tcp" };
  std::string_view rest{ name };
  // "a..b" yields "a", "" and "b"; the empty label is kept so that check_dns_name can refuse it.
  for (auto dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
    labels.emplace_back(rest.substr(0, dot));
    rest.remove_prefix(dot + 1);
  }
  if (!rest.empty()) {
    labels.emplace_back(rest);
  }
  return labels;
}

std::error_code
check_dns_name(const dns_labels& labels) noexcept
{
  // the closing zero octet
  std::size_t wire_size = 1;
  for (const auto& label : labels) {
    if (label.empty()) {
      return dns_name_error::empty_label;
    }
    if (label.size() > max_label_size) {
      return dns_name_error::label_too_long;
    }
    // Each label costs its bytes plus a length octet: "ab", "_tcp", "c" make 1 + 3 + 5 + 2 = 11.
    wire_size += label.size() + 1;
  }
  if (wire_size > max_name_size) {
    return dns_name_error::name_too_long;
  }
  return {};
}
} // namespace tarnwick::core::io::dns
