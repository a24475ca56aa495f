/*
 * Joins the strings of a vector or a list through one shared template, which puts the separator
 * before each element but the first, so none trails and empty elements still get theirs.
 */
#include "core/utils/join_strings.hxx"

namespace tarnwick::core::utils {
namespace {
template<typename Container>
std::string
join(const Container& values, std::string_view separator)
{
  std::string text;
  bool first = true;
  for (const auto& value : values) {
    if (!first) {
      text.append(separator);
    }
    text.append(value);
    first = false;
  }
  return text;
}
} // namespace

std::string
join_strings(const std::vector<std::string>& values, std::string_view separator)
{
  return join(values, separator);
}

std::string
join_strings(const std::list<std::string>& values, std::string_view separator)
{
  return join(values, separator);
}
} // namespace tarnwick::core::utils
