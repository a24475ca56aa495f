#include "core/operations/service_reply.hxx"

#include "core/logger/logger.hxx"
#include "core/utils/duration_parser.hxx"
#include "core/utils/json_access.hxx"

#include <nlohmann/json.hpp>

namespace tarnwick::core::operations {
namespace {
service_problem
read_problem(const utils::json::value& entry, bool with_reason)
{
  const core::management::json_record record{ entry, "problem" };
  service_problem problem{};
  problem.code = record.required("code", core::management::json_kind::unsigned_integer).get<std::uint64_t>();
  problem.message = record.text("msg");
  if (!with_reason) {
    return problem;
  }
  if (const auto* reason = record.find("reason"); reason != nullptr && reason->is_object()) {
    const core::management::json_record reason_record{ *reason, "reason" };
    if (const auto* reason_code = reason_record.find("code"); reason_code != nullptr) {
      problem.reason = core::management::number_as<std::uint64_t>(*reason_code, "code");
    }
    if (const auto* retry = reason_record.find("retry"); retry != nullptr) {
      problem.retry = core::management::expect_kind(*retry, core::management::json_kind::boolean, "retry").get<bool>();
    }
  }
  return problem;
}
} // namespace

std::vector<service_problem>
read_service_problems(const utils::json::value* member, bool with_reason)
{
  std::vector<service_problem> problems{};
  if (member == nullptr) {
    return problems;
  }
  core::management::expect_kind(*member, core::management::json_kind::array, "problems");
  problems.reserve(member->size());
  for (const auto& entry : *member) {
    problems.push_back(read_problem(entry, with_reason));
  }
  return problems;
}

std::optional<std::string>
read_service_status(const utils::json::value& reply)
{
  return read_optional_text(reply, "status");
}

std::optional<std::string>
read_optional_text(const utils::json::value& reply, const char* name)
{
  const auto* member = utils::json::find(reply, name);
  if (member == nullptr) {
    return std::nullopt;
  }
  return core::management::text_of(*member, name);
}

std::uint64_t
read_optional_count(const utils::json::value& metrics, const char* name)
{
  const auto* member = utils::json::find(metrics, name);
  if (member == nullptr) {
    return 0;
  }
  return core::management::number_as<std::uint64_t>(*member, name);
}

std::uint64_t
read_required_count(const utils::json::value& metrics, const char* name)
{
  return core::management::required_member(
           utils::json::find(metrics, name), core::management::json_kind::unsigned_integer, name)
    .get<std::uint64_t>();
}
statement_metrics
read_statement_metrics(const utils::json::value& metrics)
{
  core::management::expect_kind(metrics, core::management::json_kind::object, "metrics");
  statement_metrics data{};
  data.result_count = read_required_count(metrics, "resultCount");
  data.result_size = read_required_count(metrics, "resultSize");
  data.elapsed_time = read_required_duration(metrics, "elapsedTime");
  data.execution_time = read_required_duration(metrics, "executionTime");
  data.error_count = read_optional_count(metrics, "errorCount");
  data.warning_count = read_optional_count(metrics, "warningCount");
  return data;
}

std::string
read_client_context_id(const utils::json::value& reply, const std::string& expected, const char* function)
{
  auto id = read_optional_text(reply, "clientContextID");
  if (!id) {
    return {};
  }
  if (*id != expected) {
    TW_LOG_AT(__FILE__,
              __LINE__,
              function,
              logger::level::warn,
              R"(unexpected clientContextID returned by service: "{}", expected "{}")",
              *id,
              expected);
  }
  return std::move(*id);
}

std::chrono::nanoseconds
read_required_duration(const utils::json::value& metrics, const char* name)
{
  const auto& member =
    core::management::required_member(utils::json::find(metrics, name), core::management::json_kind::text, name);
  try {
    return utils::parse_duration(member.get<std::string>());
  } catch (const utils::duration_parse_error& e) {
    throw reply_shape_error(std::string{ "\"" } + name + "\": " + e.what());
  }
}

std::vector<std::string>
read_rows(const utils::json::value& reply)
{
  std::vector<std::string> rows{};
  const auto* results = utils::json::find(reply, "results");
  if (results == nullptr) {
    return rows;
  }
  core::management::expect_kind(*results, core::management::json_kind::array, "results");
  rows.reserve(results->size());
  for (const auto& row : *results) {
    rows.push_back(utils::json::json_to_text(row));
  }
  return rows;
}
} // namespace tarnwick::core::operations
