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
struct get_all_replicas_response
{
  struct entry
  {
    std::vector<std::byte> value{};
    std::uint64_t cas{ 0 };
    std::uint32_t flags{ 0 };
    // false for the active copy
    bool replica{ true };
  };
  key_value_error_context ctx{};
  std::vector<entry> entries{};
};

// Reads the document from every chosen copy, the active one and the replicas, and answers once
// all have answered: the copies that succeeded, or the last copy's error when none did.
struct get_all_replicas_request
{
  using response_type = get_all_replicas_response;
  static constexpr std::string_view operation_name{ "get_all_replicas" };
  // run by its own execute rather than as one key-value command
  static constexpr bool replica_read{ true };

  document_id id{};
  // for every copy's request; the read has no deadline of its own
  std::optional<std::chrono::milliseconds> timeout{};
  core::read_preference read_preference{ core::read_preference::none };

  void execute(const std::shared_ptr<cluster_impl>& core,
               utils::movable_function<void(get_all_replicas_response)>&& handler) const;
  [[nodiscard]] get_all_replicas_response make_error_response(std::error_code ec) const;
};
} // namespace tarnwick::core::operations
