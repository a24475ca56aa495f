#include "core/protocol/subdoc_specs.hxx"

#include "core/error_codes.hxx"
#include "core/mcbp/big_endian.hxx"
#include "core/mcbp/buffer_writer.hxx"
#include "core/protocol/status.hxx"

#include <limits>

namespace tarnwick::core::protocol {
std::error_code
encode_subdoc_specs(const std::vector<impl::subdoc::command>& specs, bool with_values, std::vector<std::byte>& out)
{
  if (specs.empty() || specs.size() > max_subdoc_specs) {
    return errc::common::invalid_argument;
  }
  const std::size_t spec_header = with_values ? 8 : 4;
  std::size_t size = 0;
  for (const auto& spec : specs) {
    if (spec.path.size() > std::numeric_limits<std::uint16_t>::max() ||
        (with_values && spec.value.size() > std::numeric_limits<std::uint32_t>::max())) {
      return errc::common::invalid_argument;
    }
    size += spec_header + spec.path.size() + (with_values ? spec.value.size() : 0);
  }
  std::vector<std::byte> value(size);
  std::byte* p = value.data();
  for (const auto& spec : specs) {
    p[0] = static_cast<std::byte>(spec.opcode);
    p[1] = static_cast<std::byte>(spec.flags);
    mcbp::store_u16(p + 2, static_cast<std::uint16_t>(spec.path.size()));
    if (with_values) {
      mcbp::store_u32(p + 4, static_cast<std::uint32_t>(spec.value.size()));
    }
    p = mcbp::copy_bytes(reinterpret_cast<const std::byte*>(spec.path.data()), spec.path.size(), p + spec_header);
    if (with_values) {
      p = mcbp::copy_bytes(spec.value.data(), spec.value.size(), p);
    }
  }
  out = std::move(value);
  return {};
}

bool
is_multi_path_status(std::uint16_t status) noexcept
{
  switch (static_cast<key_value_status_code>(status)) {
    case key_value_status_code::success:
    case key_value_status_code::subdoc_multi_path_failure:
    case key_value_status_code::subdoc_success_deleted:
    case key_value_status_code::subdoc_multi_path_failure_deleted:
      return true;
    default:
      return false;
  }
}

bool
is_deleted_document_status(key_value_status_code status) noexcept
{
  return status == key_value_status_code::subdoc_success_deleted ||
         status == key_value_status_code::subdoc_multi_path_failure_deleted;
}
} // namespace tarnwick::core::protocol
