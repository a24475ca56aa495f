#include "core/protocol/mutation_request_body.hxx"

#include "core/mcbp/big_endian.hxx"
#include "core/protocol/frame_info_utils.hxx"

namespace tarnwick::core::protocol {
void
mutation_request_body::durability(durability_level level, std::optional<std::uint16_t> timeout)
{
  if (level == durability_level::none) {
    return;
  }
  add_durability_frame_info(framing_extras_, level, timeout);
}

void
mutation_request_body::add_preserve_expiry()
{
  add_preserve_expiry_frame_info(framing_extras_);
}

document_mutation_request_body::document_mutation_request_body() noexcept
{
  static_cast<void>(extras(8));
}

void
document_mutation_request_body::flags(std::uint32_t value) noexcept
{
  mcbp::store_u32(extras(8), value);
}

void
document_mutation_request_body::expiry(std::uint32_t value) noexcept
{
  mcbp::store_u32(extras(8) + 4, value);
}
} // namespace tarnwick::core::protocol
