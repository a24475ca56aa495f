#pragma once

#include "core/document_id.hxx"
#include "core/protocol/request_body.hxx"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick::core::protocol {
// A request body addressed to one document: its key (prefixed with the collection uid when the
// identifier carries one) and, for the commands that have them, four bytes of extras.
class document_request_body
{
public:
  void id(const document_id& id) { key_ = make_protocol_key(id); }

  [[nodiscard]] request_body_parts prepare() const noexcept
  {
    return { {}, { extras_.data(), extras_size_ }, key_, {} };
  }

protected:
  // Stores `value` big-endian as the whole of the extras.
  void extras_u32(std::uint32_t value) noexcept;

private:
  std::vector<std::byte> key_{};
  std::array<std::byte, 4> extras_{};
  std::size_t extras_size_{ 0 };
};
} // namespace tarnwick::core::protocol
