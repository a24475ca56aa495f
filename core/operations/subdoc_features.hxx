#pragma once

#include "core/io/mcbp_context.hxx"
#include "core/protocol/hello_feature.hxx"

#include <algorithm>

namespace tarnwick::core::operations {
// Whether the session the request is encoded for was granted `feature`.
[[nodiscard]] inline bool
granted(const mcbp_context& context, protocol::hello_feature feature)
{
  const auto& features = context.supported_features;
  return features && std::find(features->begin(), features->end(), feature) != features->end();
}
} // namespace tarnwick::core::operations
