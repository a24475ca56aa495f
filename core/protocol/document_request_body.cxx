#include "core/protocol/document_request_body.hxx"

#include "core/mcbp/big_endian.hxx"

namespace tarnwick::core::protocol {
void
document_request_body::extras_u32(std::uint32_t value) noexcept
{
  mcbp::store_u32(extras_.data(), value);
  extras_size_ = extras_.size();
}
} // namespace tarnwick::core::protocol
