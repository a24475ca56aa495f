#pragma once

// Names one key-value document: bucket, scope, collection and key. A plain value copied with
// every request; the request path stores the resolved collection uid into its own copy.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core {
class document_id
{
public:
  document_id() = default;
  document_id(std::string bucket, std::string scope, std::string collection, std::string key);
  document_id(std::string bucket, std::string key);

  [[nodiscard]] const std::string& bucket() const noexcept { return bucket_; }
  [[nodiscard]] const std::string& scope() const noexcept { return scope_; }
  [[nodiscard]] const std::string& collection() const noexcept { return collection_; }
  [[nodiscard]] const std::string& key() const noexcept { return key_; }
  // "scope.collection", fixed at construction; empty for a bucket-and-key identifier.
  [[nodiscard]] const std::string& collection_path() const noexcept
  {
    return default_collection_ ? default_collection_path() : collection_path_;
  }
  [[nodiscard]] const std::optional<std::uint32_t>& collection_uid() const noexcept { return collection_uid_; }
  void collection_uid(std::uint32_t uid) noexcept { collection_uid_ = uid; }
  [[nodiscard]] bool use_collections() const noexcept { return use_collections_; }
  // When set, the request goes to the next session in turn instead of the key's node.
  [[nodiscard]] bool any_session() const noexcept { return any_session_; }
  void any_session(bool value) noexcept { any_session_ = value; }
  // Column of the vbucket map row that names the node (0: the active copy).
  [[nodiscard]] std::size_t node_index() const noexcept { return node_index_; }
  void node_index(std::size_t value) noexcept { node_index_ = value; }

  // True for a bucket-and-key identifier and for "_default._default" exactly.
  [[nodiscard]] bool has_default_collection() const;

private:
  // The default collection's path, which most identifiers name: one string shared by all of them,
  // so that making or copying such an identifier builds no path of its own.
  [[nodiscard]] static const std::string& default_collection_path() noexcept;

  std::string bucket_{};
  std::string scope_{};
  std::string collection_{};
  std::string key_{};
  // empty when default_collection_ (the shared path stands for it)
  std::string collection_path_{};
  bool default_collection_{ false };
  std::optional<std::uint32_t> collection_uid_{};
  bool use_collections_{ false };
  bool any_session_{ false };
  std::size_t node_index_{ 0 };
};

// The bytes of the frame's key field: the collection uid as unsigned LEB128 when it is known,
// then the key.
[[nodiscard]] std::vector<std::byte>
make_protocol_key(const document_id& id);
} // namespace tarnwick::core

template<>
struct fmt::formatter<tarnwick::core::document_id>
{
  constexpr auto parse(format_parse_context& ctx) -> decltype(ctx.begin()) { return ctx.begin(); }

  template<typename FormatContext>
  auto format(const tarnwick::core::document_id& id, FormatContext& ctx) const -> decltype(ctx.out())
  {
    return fmt::format_to(ctx.out(), "{}/{}/{}", id.bucket(), id.collection_path(), id.key());
  }
};
