#include "core/management/analytics_statement.hxx"

#include "core/error_codes.hxx"
#include "core/management/error_helpers.hxx"
#include "core/utils/json.hxx"

#include <nlohmann/json.hpp>

namespace tarnwick::core::management {
std::string
quote_dataverse_name(std::string_view name)
{
  std::string quoted{};
  quoted.reserve(name.size() + 2);
  quoted += '`';
  for (const char c : name) {
    if (c == '/') {
      quoted += "`.`";
    } else {
      quoted += c;
    }
  }
  quoted += '`';
  return quoted;
}

bool
fits_in_backticks(std::initializer_list<std::string_view> names) noexcept
{
  for (const auto name : names) {
    if (name.find('`') != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

request_parts
statement_parts(std::string_view statement)
{
  utils::json::value body = utils::json::value::object();
  body["statement"] = std::string{ statement };
  return { operations::segment_path{ "/analytics/service" }, {}, utils::json::json_to_text(body) };
}

request_parts
refused_statement()
{
  return {
    operations::segment_path{ "/analytics/service" }, {}, {}, errc::make_error_code(errc::common::invalid_argument)
  };
}

std::string
reply_status(const json_record& reply)
{
  return reply.optional_text("status").value_or("unknown");
}

std::vector<analytics_problem>
reply_problems(const json_record& reply)
{
  std::vector<analytics_problem> problems{};
  const auto* errors = reply.find_if("errors", json_kind::array);
  if (errors == nullptr) {
    return problems;
  }
  for (const auto& element : *errors) {
    const json_record error{ element, "errors element" };
    problems.push_back({ error.number<std::uint32_t>("code"), error.text("msg") });
  }
  return problems;
}

std::error_code
ranked_error(const std::vector<analytics_problem>& problems,
             analytics_code_rules rules,
             std::uint32_t http_status,
             std::string_view body)
{
  for (const auto& rule : rules) {
    for (const auto& problem : problems) {
      if (problem.code == rule.code) {
        return rule.ec;
      }
    }
  }
  return error_code_for_http_status(http_status, body);
}
} // namespace tarnwick::core::management
