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
  if (!entry.is_object()) {
    throw reply_shape_error("a problem entry is not an object");
  }
  const auto* code = utils::json::find(entry, "code");
  const auto* msg = utils::json::find(entry, "msg");
  if (code == nullptr || !code->is_number_unsigned()) {
    throw reply_shape_error("a problem entry has no unsigned \"code\"");
  }
  if (msg == nullptr || !msg->is_string()) {
    throw reply_shape_error("a problem entry has no string \"msg\"");
  }
  service_problem problem{};
  problem.code = code->get<std::uint64_t>();
  problem.message = msg->get<std::string>();
  if (!with_reason) {
    return problem;
  }
  if (const auto* reason = utils::json::find(entry, "reason"); reason != nullptr && reason->is_object()) {
    if (const auto* reason_code = utils::json::find(*reason, "code"); reason_code != nullptr) {
      if (!reason_code->is_number()) {
        throw reply_shape_error("a problem's reason \"code\" is not a number");
      }
      problem.reason = utils::json::as_number<std::uint64_t>(*reason_code);
    }
    if (const auto* retry = utils::json::find(*reason, "retry"); retry != nullptr) {
      if (!retry->is_boolean()) {
        throw reply_shape_error("a problem's reason \"retry\" is not a boolean");
      }
      problem.retry = retry->get<bool>();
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
  if (!member->is_array()) {
    throw reply_shape_error("a problem list is not an array");
  }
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
  if (!member->is_string()) {
    throw reply_shape_error(std::string{ "\"" } + name + "\" is not a string");
  }
  return member->get<std::string>();
}

std::uint64_t
read_optional_count(const utils::json::value& metrics, const char* name)
{
  const auto* member = utils::json::find(metrics, name);
  if (member == nullptr) {
    return 0;
  }
  if (!member->is_number()) {
    throw reply_shape_error(std::string{ "\"" } + name + "\" is not a number");
  }
  return utils::json::as_number<std::uint64_t>(*member);
}

std::uint64_t
read_required_count(const utils::json::value& metrics, const char* name)
{
  const auto* member = utils::json::find(metrics, name);
  if (member == nullptr || !member->is_number_unsigned()) {
    throw reply_shape_error(std::string{ "\"" } + name + "\" is not a non-negative integer");
  }
  return member->get<std::uint64_t>();
}
statement_metrics
read_statement_metrics(const utils::json::value& metrics)
{
  if (!metrics.is_object()) {
    throw reply_shape_error("\"metrics\" is not an object");
  }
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
  const auto* member = utils::json::find(metrics, name);
  if (member == nullptr || !member->is_string()) {
    throw reply_shape_error(std::string{ "\"" } + name + "\" is not a duration text");
  }
  try {
    return utils::parse_duration(member->get<std::string>());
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
  if (!results->is_array()) {
    throw reply_shape_error("\"results\" is not an array");
  }
  rows.reserve(results->size());
  for (const auto& row : *results) {
    rows.push_back(utils::json::json_to_text(row));
  }
  return rows;
}
} // namespace tarnwick::core::operations
