#pragma once

#include "core/document_id.hxx"
#include "core/error_context/key_value_error_context.hxx"
#include "core/read_preference.hxx"
#include "core/utils/movable_function.hxx"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarnwick::core {
class cluster_impl;
} // namespace tarnwick::core

namespace tarnwick::core::operations {
struct get_any_replica_response
{
  key_value_error_context ctx{};
  std::vector<std::byte> value{};
  std::uint64_t cas{ 0 };
  std::uint32_t flags{ 0 };
  // false when the active copy answered
  bool replica{ true };
};

// Reads the document from the chosen copies and answers with the first that succeeds; the others
// run to their own end unheard. Fails with document_irretrievable only when every copy failed.
struct get_any_replica_request
{
  using response_type = get_any_replica_response;
  static constexpr std::string_view operation_name{ "get_any_replica" };
  // run by its own execute rather than as one key-value command
  static constexpr bool replica_read{ true };

  document_id id{};
  std::optional<std::chrono::milliseconds> timeout{};
  core::read_preference read_preference{ core::read_preference::none };

  void execute(const std::shared_ptr<cluster_impl>& core,
               utils::movable_function<void(get_any_replica_response)>&& handler) const;
  [[nodiscard]] get_any_replica_response make_error_response(std::error_code ec) const;
};
} // namespace tarnwick::core::operations
