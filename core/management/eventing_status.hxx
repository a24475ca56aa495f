#pragma once

// The eventing service's status report: how many eventing nodes the cluster has and how far each
// function's deployment has come.

#include "core/management/eventing_function.hxx"
#include "core/utils/json.hxx"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core::management::eventing {
enum class function_status : std::uint32_t
{
  undeployed = 0,
  undeploying = 1,
  deploying = 2,
  deployed = 3,
  paused = 4,
  pausing = 5,
};

struct function_state
{
  std::string name{};
  // a text the service may add later reads as undeployed
  function_status composite_status{ function_status::undeployed };
  std::uint64_t num_bootstrapping_nodes{ 0 };
  std::uint64_t num_deployed_nodes{ 0 };
  eventing::deployment_status deployment_status{ eventing::deployment_status::deployed };
  eventing::processing_status processing_status{ eventing::processing_status::running };
  std::optional<bool> redeploy_required{};
  eventing::function_scope function_scope{};
};

struct status
{
  std::uint64_t num_eventing_nodes{ 0 };
  std::vector<function_state> functions{};
};

// Throws reply_shape_error (json_record.hxx) for a report of another shape; nothing is assigned
// then.
void
from_json(const utils::json::value& value, status& read);
} // namespace tarnwick::core::management::eventing
