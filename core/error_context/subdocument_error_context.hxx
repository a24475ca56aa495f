#pragma once

#include "core/error_context/key_value_error_context.hxx"

#include <cstddef>
#include <optional>
#include <string>

namespace tarnwick::core {
// The context of a sub-document operation: the key-value context and where the request failed.
class subdocument_error_context : public key_value_error_context
{
public:
  subdocument_error_context() = default;
  subdocument_error_context(std::string operation_id,
                            std::error_code ec,
                            std::optional<std::string> last_dispatched_to,
                            std::optional<std::string> last_dispatched_from,
                            std::size_t retry_attempts,
                            std::set<retry_reason> retry_reasons,
                            std::string id,
                            std::string bucket,
                            std::string scope,
                            std::string collection,
                            std::uint32_t opaque,
                            std::optional<protocol::key_value_status_code> status_code,
                            std::uint64_t cas,
                            std::optional<key_value_error_map_info> error_map_info,
                            std::optional<key_value_extended_error_info> extended_error_info,
                            std::optional<std::string> first_error_path,
                            std::optional<std::size_t> first_error_index,
                            bool deleted);
  subdocument_error_context(const subdocument_error_context&) = default;
  subdocument_error_context(subdocument_error_context&&) = default;
  subdocument_error_context& operator=(const subdocument_error_context&) = default;
  subdocument_error_context& operator=(subdocument_error_context&&) = default;
  ~subdocument_error_context() override;

  [[nodiscard]] const std::optional<std::string>& first_error_path() const noexcept { return first_error_path_; }

  [[nodiscard]] const std::optional<std::size_t>& first_error_index() const noexcept { return first_error_index_; }

  // The document was found in its deleted state.
  [[nodiscard]] bool deleted() const noexcept { return deleted_; }

private:
  std::optional<std::string> first_error_path_{};
  std::optional<std::size_t> first_error_index_{};
  bool deleted_{ false };
};
} // namespace tarnwick::core
