#pragma once

// The build of every deferred index of a keyspace: a listing of the deferred indexes, then one
// build of all of them, each a request of its own through the cluster (with its own client
// context id unless one is given, and the whole timeout each).

#include "core/error_context/http_error_context.hxx"
#include "core/management/query_index.hxx"
#include "core/query_context.hxx"
#include "core/utils/movable_function.hxx"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick::core {
class cluster_impl;
} // namespace tarnwick::core

namespace tarnwick::core::operations::management {
struct query_index_build_deferred_response
{
  // the listing's, or the build's when there was one
  http_error_context ctx{};
  std::string status{};
  // the build's entries
  std::vector<core::management::query::query_error_entry> errors{};
};

struct query_index_build_deferred_request
{
  using response_type = query_index_build_deferred_response;
  // runs its own steps through cluster_impl::execute
  static constexpr bool own_steps = true;
  static constexpr std::string_view operation_name{ "manager_query_build_deferred_indexes" };

  std::string bucket_name{};
  std::optional<std::string> scope_name{};
  std::optional<std::string> collection_name{};
  query_context query_ctx{};
  std::optional<std::string> client_context_id{};
  std::optional<std::chrono::milliseconds> timeout{};

  // The handler is called once: with the listing's outcome when it failed or found nothing, else
  // with the build's.
  void execute(std::shared_ptr<cluster_impl> core,
               utils::movable_function<void(query_index_build_deferred_response)>&& handler) const;
  [[nodiscard]] query_index_build_deferred_response make_error_response(std::error_code ec) const;
};
} // namespace tarnwick::core::operations::management
