#pragma once

#include "core/error_context/key_value_error_context.hxx"

#include <cstddef>
#include <optional>
#include <string>

namespace tarnwick::core {
// What a sub-document context is made of: the key-value facts and where the request failed.
struct subdocument_error_facts : key_value_error_facts
{
  // path and position in the request of the first operation that failed
  std::optional<std::string> first_error_path{};
  std::optional<std::size_t> first_error_index{};
  // the document was found in its deleted state
  bool deleted{ false };
};

// The context of a sub-document operation: the key-value context and where the request failed.
class subdocument_error_context : public key_value_error_context
{
public:
  // User-provided, so that a record value-initialised around a context (`response{}`) does not
  // zero the whole context before constructing its members.
  subdocument_error_context() noexcept {} // NOLINT(modernize-use-equals-default)
  explicit subdocument_error_context(subdocument_error_facts facts);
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
