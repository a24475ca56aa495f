#include "core/document_id.hxx"

#include "core/mcbp/leb128.hxx"

#include <string_view>
#include <utility>

namespace tarnwick::core {
namespace {
constexpr std::string_view default_scope_or_collection{ "_default" };
} // namespace

const std::string&
document_id::default_collection_path() noexcept
{
  static const std::string path{ "_default._default" };
  return path;
}

document_id::document_id(std::string bucket, std::string scope, std::string collection, std::string key)
  : bucket_{ std::move(bucket) }
  , scope_{ std::move(scope) }
  , collection_{ std::move(collection) }
  , key_{ std::move(key) }
  , use_collections_{ true }
{
  if (scope_ == default_scope_or_collection && collection_ == default_scope_or_collection) {
    default_collection_ = true;
    return;
  }
  collection_path_.reserve(scope_.size() + 1 + collection_.size());
  collection_path_.append(scope_).append(1, '.').append(collection_);
}

document_id::document_id(std::string bucket, std::string key)
  : bucket_{ std::move(bucket) }
  , key_{ std::move(key) }
{
}

bool
document_id::has_default_collection() const
{
  return !use_collections_ || default_collection_;
}

std::vector<std::byte>
make_protocol_key(const document_id& id)
{
  std::vector<std::byte> key{};
  if (const auto& uid = id.collection_uid(); uid) {
    mcbp::leb128_buffer prefix{};
    const auto prefix_size = mcbp::encode_leb128(*uid, prefix);
    key.reserve(prefix_size + id.key().size());
    key.insert(key.end(), prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(prefix_size));
  } else {
    key.reserve(id.key().size());
  }
  const auto* text = reinterpret_cast<const std::byte*>(id.key().data());
  key.insert(key.end(), text, text + id.key().size());
  return key;
}
} // namespace tarnwick::core
