#pragma once

#include "core/io/mcbp_message.hxx"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace tarnwick::core::io {
// Cuts complete key-value frames out of the bytes read from one connection. Used by one thread
// at a time (the session's read handler).
class mcbp_parser
{
public:
  enum class result
  {
    // the message holds one complete frame
    ok = 0,
    // no complete frame buffered yet; the message must be ignored
    need_data = 1,
    // the stream cannot be parsed; the connection has to be dropped
    failure = 2,
  };

  // Largest size a snappy-compressed value may expand to together with the frame's framing
  // extras, extras and key: the body length field is 32 bits wide.
  static constexpr std::size_t default_max_body_size = std::numeric_limits<std::uint32_t>::max();

  mcbp_parser() = default;
  explicit mcbp_parser(std::size_t max_body_size);

  // Appends received bytes.
  void feed(const std::byte* data, std::size_t size);
  void feed(const std::vector<std::byte>& data);

  // Takes the next complete frame out of the buffer.
  [[nodiscard]] result next(mcbp_message& msg);

  // Received bytes not yet handed out.
  [[nodiscard]] std::size_t buffered_size() const noexcept { return buffer_.size() - offset_; }

private:
  [[nodiscard]] result invalid_magic() const;

  struct frame_summary
  {
    std::uint8_t magic;
    std::uint8_t opcode;
    std::uint32_t opaque;
    std::uint32_t body_length;
  };

  std::vector<std::byte> buffer_{};
  // start of the bytes not yet consumed; the buffer is compacted once per feed
  std::size_t offset_{ 0 };
  std::size_t max_body_size_{ default_max_body_size };
  std::optional<frame_summary> last_frame_{};
};
} // namespace tarnwick::core::io
