#pragma once

#include "core/document_id.hxx"
#include "core/io/mcbp_frame_body.hxx"
#include "core/protocol/request_body.hxx"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnwick::core::protocol {
// A request body addressed to one document: its key (prefixed with the collection uid when the
// identifier carries one) and, for the commands that have them, four bytes of extras. Keys of
// common length are kept inside the body, so that addressing a document allocates nothing.
class document_request_body
{
public:
  void id(const document_id& id);

  [[nodiscard]] request_body_parts prepare() const noexcept
  {
    return { {}, { extras_.data(), extras_size_ }, { key_.data(), key_.size() }, {} };
  }

protected:
  // Stores `value` big-endian as the whole of the extras.
  void extras_u32(std::uint32_t value) noexcept;

private:
  io::frame_body key_{};
  std::array<std::byte, 4> extras_{};
  std::size_t extras_size_{ 0 };
};
} // namespace tarnwick::core::protocol
