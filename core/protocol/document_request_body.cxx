/*
 * Builds the key and the optional four-byte extras of a request for one document.
 */
#include "core/protocol/document_request_body.hxx"

#include "core/mcbp/big_endian.hxx"
#include "core/mcbp/buffer_writer.hxx"
#include "core/mcbp/leb128.hxx"

#include <algorithm>

namespace tarnwick::core::protocol {
void
document_request_body::id(const document_id& id)
{
  mcbp::leb128_buffer prefix{};
  const auto& uid = id.collection_uid();
  const std::size_t prefix_size = uid ? mcbp::encode_leb128(*uid, prefix) : 0;
  const auto& key = id.key();
  // Sized first because both copies write straight into the storage. Collection uid 200 encodes to
  // two bytes, so a 5-byte key takes 7; without a uid the prefix is empty.
  key_.resize(prefix_size + key.size());
  std::byte* out = std::copy_n(prefix.begin(), prefix_size, key_.data());
  mcbp::copy_bytes(reinterpret_cast<const std::byte*>(key.data()), key.size(), out);
}

void
document_request_body::extras_u32(std::uint32_t value) noexcept
{
  mcbp::store_u32(extras_.data(), value);
  extras_size_ = extras_.size();
}
} // namespace tarnwick::core::protocol
