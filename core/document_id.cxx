#include "core/document_id.hxx"

#include <string_view>
#include <utility>

namespace tarnwick::core {
namespace {
constexpr std::string_view default_collection_path{ "_default._default" };
// 32 bits in groups of seven
constexpr std::size_t max_uid_bytes{ 5 };
} // namespace

document_id::document_id(std::string bucket, std::string scope, std::string collection, std::string key)
  : bucket_{ std::move(bucket) }
  , scope_{ std::move(scope) }
  , collection_{ std::move(collection) }
  , key_{ std::move(key) }
  , use_collections_{ true }
{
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
  return !use_collections_ || collection_path_ == default_collection_path;
}

std::vector<std::byte>
make_protocol_key(const document_id& id)
{
  std::vector<std::byte> key{};
  if (const auto& uid = id.collection_uid(); uid) {
    key.reserve(max_uid_bytes + id.key().size());
    auto value = *uid;
    while (value >= 0x80U) {
      key.push_back(static_cast<std::byte>((value & 0x7fU) | 0x80U));
      value >>= 7U;
    }
    key.push_back(static_cast<std::byte>(value));
  } else {
    key.reserve(id.key().size());
  }
  for (const auto c : id.key()) {
    key.push_back(static_cast<std::byte>(c));
  }
  return key;
}
} // namespace tarnwick::core
