#pragma once

#include "core/protocol/response_frame.hxx"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tarnwick::core::protocol {
// The reply of a command that reads a whole document: its user flags and its value. A snappy
// value arrives here already inflated by the session's stream parser.
class document_value_body
{
public:
  // Reads nothing from a failure. Flags are taken only from extras of exactly four bytes.
  bool parse(const response_frame& frame);

  [[nodiscard]] std::uint32_t flags() const noexcept { return flags_; }

  [[nodiscard]] const std::vector<std::byte>& value() const noexcept { return value_; }

  // Hands the value over to a response record, which spares copying it again.
  [[nodiscard]] std::vector<std::byte> take_value() noexcept { return std::move(value_); }

private:
  std::uint32_t flags_{ 0 };
  std::vector<std::byte> value_{};
};

// The reply of a command that only answers with its status (and the CAS in the header).
struct status_only_body
{
  // Nothing to read: always false, the caller decides on the status.
  bool parse(const response_frame& /* frame */) noexcept { return false; }
};
} // namespace tarnwick::core::protocol
