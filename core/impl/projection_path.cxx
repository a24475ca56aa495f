/*
 * Parses projection paths into steps and walks those steps through JSON values, either to copy a
 * value out of a document or to build a partial one. The parser settles the syntax, so the walkers
 * look only at the steps and at the kind of value each one meets. Both move a pointer down the
 * tree step by step, and insert_projection creates what is missing as it goes.
 */
#include "core/impl/projection_path.hxx"

#include "core/error_codes.hxx"

#include <algorithm>
#include <charconv>
#include <utility>

#include <nlohmann/json.hpp>

namespace tarnwick::core::impl {
namespace {
std::optional<std::int64_t>
parse_index(std::string_view text)
{
  // an optional sign, then at least one decimal digit and nothing else
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '+' || negative)) {
    text.remove_prefix(1);
  }
  // Runs after one sign is removed, so "--1" is refused here; from_chars would accept the second
  // minus for a signed type.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return {};
  }
  std::int64_t magnitude = 0;
  const auto* end = text.data() + text.size();
  if (const auto [ptr, ec] = std::from_chars(text.data(), end, magnitude); ec != std::errc{} || ptr != end) {
    return {};
  }
  // The magnitude is at most 9223372036854775807, so negating it cannot overflow.
  return negative ? -magnitude : magnitude;
}
} // namespace

tl::expected<projection_path, std::error_code>
parse_projection_path(std::string_view path)
{
  const auto malformed = tl::make_unexpected(std::error_code{ errc::common::invalid_argument });
  projection_path steps;
  std::size_t position = 0;
  // every path starts with a name; after an index step, a name follows only a '.'
  bool expect_name = true;
  // For "b[0].c", the name "b" ends at 1 on '[', so an index is read from 2; its ']' is at 3, the
  // '.' at 4 asks for a name again, and reading goes on at 5.
  for (;;) {
    if (expect_name) {
      const std::size_t end = std::min(path.find_first_of(".[]", position), path.size());
      if (end == position || (end < path.size() && path[end] == ']')) {
        return malformed;
      }
      steps.push_back({ false, std::string{ path.substr(position, end - position) }, 0 });
      if (end == path.size()) {
        break;
      }
      expect_name = path[end] == '.';
      position = end + 1;
      continue;
    }
    // after '[': the index up to ']'
    const std::size_t close = path.find_first_of(".[]", position);
    if (close == std::string_view::npos || path[close] != ']') {
      return malformed;
    }
    const auto index = parse_index(path.substr(position, close - position));
    if (!index) {
      return malformed;
    }
    steps.push_back({ true, {}, *index });
    if (close + 1 == path.size()) {
      break;
    }
    if (path[close + 1] != '.' && path[close + 1] != '[') {
      return malformed;
    }
    expect_name = path[close + 1] == '.';
    position = close + 2;
  }
  return steps;
}

std::optional<utils::json::value>
lookup_projection(const utils::json::value& document, const projection_path& path)
{
  if (path.empty()) {
    return {};
  }
  const utils::json::value* current = &document;
  for (const auto& step : path) {
    if (step.is_index) {
      if (!current->is_array()) {
        return {};
      }
      const auto size = static_cast<std::int64_t>(current->size());
      // Only -1 counts from the end, so -2 finds nothing. The size test keeps back() from being
      // called on an empty array.
      if (step.index == -1 && size > 0) {
        current = &current->back();
      } else if (step.index >= 0 && step.index < size) {
        current = &(*current)[static_cast<std::size_t>(step.index)];
      } else {
        return {};
      }
    } else {
      if (!current->is_object()) {
        return {};
      }
      const auto member = current->find(step.name);
      if (member == current->end()) {
        return {};
      }
      current = &*member;
    }
  }
  return *current;
}

std::error_code
insert_projection(utils::json::value& target,
                  const projection_path& path,
                  utils::json::value value,
                  bool preserve_array_indexes)
{
  utils::json::value* current = &target;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto& step = path[i];
    const bool last = i + 1 == path.size();
    // what a missing container on the way becomes: the kind the next step needs
    const auto make_next = [&]() -> utils::json::value {
      if (last) {
        return std::move(value);
      }
      return path[i + 1].is_index ? utils::json::value::array() : utils::json::value::object();
    };
    if (!step.is_index) {
      // A container created on the way already has the kind its next step needs, so a mismatch
      // comes from a value that was in target before, such as "a" holding 5 when "a.b" is
      // inserted.
      if (!current->is_object()) {
        return errc::key_value::path_mismatch;
      }
      if (last) {
        (*current)[step.name] = std::move(value);
        return {};
      }
      auto member = current->find(step.name);
      // An existing member is kept and descended into, so inserting "a.b" and then "a.c" gives one
      // "a" with both members.
      if (member == current->end()) {
        member = current->emplace(step.name, make_next()).first;
      }
      current = &*member;
      continue;
    }
    if (!current->is_array()) {
      return errc::key_value::path_mismatch;
    }
    if (preserve_array_indexes && step.index >= 0) {
      if (step.index > max_preserved_array_index) {
        return errc::common::invalid_argument;
      }
      const auto index = static_cast<std::size_t>(step.index);
      // Index 2 in an empty array pushes three nulls, after which position 2 exists and can be
      // assigned.
      while (current->size() <= index) {
        current->push_back(nullptr);
      }
      (*current)[index] = make_next();
      current = &(*current)[index];
    } else {
      // The index is not kept here: "a[5]" put into an empty object gives "a" a single element.
      // Negative indexes also end up here when positions are preserved.
      current->push_back(make_next());
      current = &current->back();
    }
  }
  return {};
}
} // namespace tarnwick::core::impl
