#pragma once

#include "core/document_id.hxx"
#include "core/error_context/subdocument_error_context.hxx"
#include "core/impl/subdoc/command.hxx"
#include "core/impl/subdoc/lookup_in_fields.hxx"
#include "core/read_preference.hxx"
#include "core/utils/movable_function.hxx"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarnwick::tracing {
class request_span;
} // namespace tarnwick::tracing

namespace tarnwick::core {
class cluster_impl;
} // namespace tarnwick::core

namespace tarnwick::core::operations {
struct lookup_in_all_replicas_response
{
  struct entry
  {
    // that copy's results, in the caller's order
    std::vector<impl::subdoc::lookup_in_field> fields{};
    std::uint64_t cas{ 0 };
    bool deleted{ false };
    // false for the active copy
    bool replica{ true };
  };
  subdocument_error_context ctx{};
  std::vector<entry> entries{};
};

// Looks the paths up on every chosen copy and answers once all have: the copies whose lookup
// succeeded (failed paths included), or the last copy's error when none did. The bucket must be
// able to serve lookups from replicas.
struct lookup_in_all_replicas_request
{
  using response_type = lookup_in_all_replicas_response;
  static constexpr std::string_view operation_name{ "lookup_in_all_replicas" };
  // run by its own execute rather than as one key-value command
  static constexpr bool replica_read{ true };

  document_id id{};
  std::vector<impl::subdoc::command> specs{};
  std::optional<std::chrono::milliseconds> timeout{};
  // given to the replicas' lookups
  std::shared_ptr<::tarnwick::tracing::request_span> parent_span{};
  core::read_preference read_preference{ core::read_preference::none };

  void execute(const std::shared_ptr<cluster_impl>& core,
               utils::movable_function<void(lookup_in_all_replicas_response)>&& handler) const;
  [[nodiscard]] lookup_in_all_replicas_response make_error_response(std::error_code ec) const;
};
} // namespace tarnwick::core::operations
