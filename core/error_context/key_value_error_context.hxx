#pragma once

#include "core/error_context/base_error_context.hxx"
#include "core/error_context/deferred_operation_id.hxx"
#include "core/key_value_error_map_info.hxx"
#include "core/protocol/key_value_extended_error_info.hxx"
#include "core/protocol/status.hxx"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace tarnwick::core {
// What a key-value context is made of, field by field: the base context's six, then what is
// known of the document and of the reply.
struct key_value_error_facts
{
  deferred_operation_id operation_id{};
  std::error_code ec{};
  std::optional<std::string> last_dispatched_to{};
  std::optional<std::string> last_dispatched_from{};
  std::size_t retry_attempts{ 0 };
  std::set<retry_reason> retry_reasons{};
  // the document's key
  std::string id{};
  std::string bucket{};
  std::string scope{};
  std::string collection{};
  // 0 when no request packet was sent
  std::uint32_t opaque{ 0 };
  // absent when no reply was read
  std::optional<protocol::key_value_status_code> status_code{};
  std::uint64_t cas{ 0 };
  std::optional<key_value_error_map_info> error_map_info{};
  std::optional<key_value_extended_error_info> extended_error_info{};
};

// The context of a key-value document operation: the document's address and what the reply said.
class key_value_error_context : public base_error_context
{
public:
  // User-provided, so that a record value-initialised around a context (`response{}`) does not
  // zero the whole context before constructing its members.
  key_value_error_context() noexcept {} // NOLINT(modernize-use-equals-default)
  // The facts are taken over: a temporary or a moved set of facts gives up its texts.
  explicit key_value_error_context(key_value_error_facts&& facts);
  explicit key_value_error_context(const key_value_error_facts& facts);
  key_value_error_context(const key_value_error_context&) = default;
  key_value_error_context(key_value_error_context&&) = default;
  key_value_error_context& operator=(const key_value_error_context&) = default;
  key_value_error_context& operator=(key_value_error_context&&) = default;
  ~key_value_error_context() override;

  [[nodiscard]] const std::string& id() const noexcept { return id_; }

  [[nodiscard]] const std::string& bucket() const noexcept { return bucket_; }

  [[nodiscard]] const std::string& scope() const noexcept
  {
    return default_collection_.value ? default_name() : scope_;
  }

  [[nodiscard]] const std::string& collection() const noexcept
  {
    return default_collection_.value ? default_name() : collection_;
  }

  // 0 when no request packet was sent.
  [[nodiscard]] std::uint32_t opaque() const noexcept { return opaque_; }

  // Absent when no reply was read, which is not the same as a reply with status success.
  [[nodiscard]] const std::optional<protocol::key_value_status_code>& status_code() const noexcept
  {
    return status_code_;
  }

  [[nodiscard]] std::uint64_t cas() const noexcept { return cas_; }

  [[nodiscard]] const std::optional<key_value_error_map_info>& error_map_info() const noexcept
  {
    return error_map_info_;
  }

  [[nodiscard]] const std::optional<key_value_extended_error_info>& extended_error_info() const noexcept
  {
    return extended_error_info_;
  }

  // Every field, as the context was made; a context built from them is equal to this one.
  [[nodiscard]] key_value_error_facts facts() const;

private:
  friend struct impl::key_value_error_context_writer;

  // Whether the scope and collection are both "_default": most documents live there, and such a
  // context reads the names from one shared text instead of keeping copies of its own. A context
  // moved from reads empty names, as one holding its own copies does.
  struct default_collection_flag
  {
    bool value{ false };

    default_collection_flag() = default;
    default_collection_flag(const default_collection_flag&) = default;
    default_collection_flag& operator=(const default_collection_flag&) = default;
    default_collection_flag(default_collection_flag&& other) noexcept
      : value{ std::exchange(other.value, false) }
    {
    }
    default_collection_flag& operator=(default_collection_flag&& other) noexcept
    {
      value = std::exchange(other.value, false);
      return *this;
    }
    ~default_collection_flag() = default;
  };

  // "_default"
  [[nodiscard]] static const std::string& default_name() noexcept;

  std::string id_{};
  std::string bucket_{};
  std::string scope_{};
  std::string collection_{};
  std::uint32_t opaque_{ 0 };
  std::optional<protocol::key_value_status_code> status_code_{};
  std::uint64_t cas_{ 0 };
  std::optional<key_value_error_map_info> error_map_info_{};
  std::optional<key_value_extended_error_info> extended_error_info_{};
  default_collection_flag default_collection_{};
};
} // namespace tarnwick::core
