#include "core/management/eventing_status.hxx"

#include "core/management/json_record.hxx"

#include <nlohmann/json.hpp>

#include <string_view>
#include <utility>

namespace tarnwick::core::management::eventing {
namespace {
constexpr std::pair<std::string_view, function_status> composite_statuses[] = {
  { "undeployed", function_status::undeployed }, { "undeploying", function_status::undeploying },
  { "deploying", function_status::deploying },   { "deployed", function_status::deployed },
  { "paused", function_status::paused },         { "pausing", function_status::pausing },
};

function_status
composite_status_of(const std::string& text) noexcept
{
  for (const auto& [name, value] : composite_statuses) {
    if (text == name) {
      return value;
    }
  }
  return function_status::undeployed;
}

function_state
read_state(const utils::json::value& value)
{
  const json_record record{ value, "apps" };
  function_state state{};
  state.name = record.text("name");
  state.num_deployed_nodes = record.required("num_deployed_nodes", json_kind::unsigned_integer).get<std::uint64_t>();
  state.num_bootstrapping_nodes =
    record.required("num_bootstrapping_nodes", json_kind::unsigned_integer).get<std::uint64_t>();
  state.deployment_status =
    record.boolean("deployment_status") ? deployment_status::deployed : deployment_status::undeployed;
  state.processing_status =
    record.boolean("processing_status") ? processing_status::running : processing_status::paused;
  if (const auto* v = record.find_if("redeploy_required", json_kind::boolean); v != nullptr) {
    state.redeploy_required = v->get<bool>();
  }
  state.composite_status = composite_status_of(record.text("composite_status"));
  if (const auto* scope_value = record.find_if("function_scope", json_kind::object); scope_value != nullptr) {
    const json_record scope{ *scope_value, "function_scope" };
    state.function_scope.bucket = scope.present_text("bucket");
    state.function_scope.scope = scope.present_text("scope");
  }
  return state;
}
} // namespace

void
from_json(const utils::json::value& value, status& read)
{
  const json_record record{ value, "status" };
  status s{};
  s.num_eventing_nodes = record.required("num_eventing_nodes", json_kind::unsigned_integer).get<std::uint64_t>();
  if (const auto* apps = record.find_if("apps", json_kind::array); apps != nullptr) {
    s.functions.reserve(apps->size());
    for (const auto& element : *apps) {
      s.functions.push_back(read_state(element));
    }
  }
  read = std::move(s);
}
} // namespace tarnwick::core::management::eventing
