#include "core/management/eventing_error.hxx"

#include "core/error_codes.hxx"
#include "core/management/error_helpers.hxx"
#include "core/management/json_record.hxx"

#include <nlohmann/json.hpp>

namespace tarnwick::core::management {
namespace {
struct named_error
{
  std::string_view name;
  std::error_code ec;
};

const named_error*
known_errors()
{
  using errc::make_error_code;
  static const named_error table[] = {
    { "ERR_APP_NOT_FOUND_TS", make_error_code(errc::management::eventing_function_not_found) },
    { "ERR_APP_NOT_DEPLOYED", make_error_code(errc::management::eventing_function_not_deployed) },
    { "ERR_HANDLER_COMPILATION", make_error_code(errc::management::eventing_function_compilation_failure) },
    { "ERR_COLLECTION_MISSING", make_error_code(errc::common::collection_not_found) },
    { "ERR_SRC_MB_SAME", make_error_code(errc::management::eventing_function_identical_keyspace) },
    { "ERR_APP_NOT_BOOTSTRAPPED", make_error_code(errc::management::eventing_function_not_bootstrapped) },
    { "ERR_APP_NOT_UNDEPLOYED", make_error_code(errc::management::eventing_function_deployed) },
    { "ERR_APP_ALREADY_DEPLOYED", make_error_code(errc::management::eventing_function_deployed) },
    { "ERR_APP_PAUSED", make_error_code(errc::management::eventing_function_paused) },
    { "ERR_BUCKET_MISSING", make_error_code(errc::common::bucket_not_found) },
    { "ERR_INVALID_CONFIG", make_error_code(errc::common::invalid_argument) },
    { "ERR_INTER_FUNCTION_RECURSION", make_error_code(errc::common::invalid_argument) },
    { {}, {} },
  };
  return table;
}
} // namespace

std::error_code
eventing_error_code(std::string_view name, std::string_view info) noexcept
{
  if (name == "ERR_APP_NOT_DEPLOYED" && text_contains(info, "already in paused state")) {
    return errc::make_error_code(errc::management::eventing_function_paused);
  }
  for (const auto* entry = known_errors(); !entry->name.empty(); ++entry) {
    if (entry->name == name) {
      return entry->ec;
    }
  }
  return errc::make_error_code(errc::common::internal_server_failure);
}

std::pair<std::error_code, eventing_problem>
eventing_error_from_body(const utils::json::value& body)
{
  if (!body.is_object()) {
    return {};
  }
  const json_record record{ body, "error" };
  auto name = record.text_if_text("name");
  if (!name) {
    return {};
  }
  eventing_problem problem{};
  problem.code = record.required("code", json_kind::unsigned_integer).get<std::uint64_t>();
  problem.description = record.text("description");
  std::string info{};
  if (const auto* runtime = record.find_if("runtime_info", json_kind::object); runtime != nullptr) {
    info = json_record{ *runtime, "runtime_info" }.text_if_text("info").value_or(std::string{});
  }
  problem.name = std::move(*name);
  return { eventing_error_code(problem.name, info), std::move(problem) };
}
} // namespace tarnwick::core::management
