#pragma once

#include "core/io/mcbp_message.hxx"

#include <cstddef>
#include <cstdint>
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

  // Largest body a frame may have, as received or once its snappy value is expanded: a document
  // of up to 20 MiB with up to 1 MiB of extended attributes, plus 1 MiB of headroom for framing
  // extras, extras, key and sub-document framing (a cluster map, even of a large cluster, is a few
  // MiB at most). Anything larger is a hostile or broken server and fails the connection instead
  // of making the client allocate what the 32-bit length field announces (up to 4 GiB).
  static constexpr std::size_t default_max_body_size = std::size_t{ 22 } * 1024 * 1024;

  mcbp_parser() = default;
  explicit mcbp_parser(std::size_t max_body_size);

  // Appends received bytes. Every frame they complete is cut out at once, so the bytes are not
  // kept past the call.
  void feed(const std::byte* data, std::size_t size);
  void feed(const std::vector<std::byte>& data);

  // Takes the next complete frame out of the buffer.
  [[nodiscard]] result next(mcbp_message& msg);

  // Received bytes not yet handed out.
  [[nodiscard]] std::size_t buffered_size() const noexcept
  {
    return ready_bytes_ + header_filled_ + body_.size() + rejected_.size();
  }

private:
  // Cuts frames out of bytes that start at a frame boundary; an incomplete last frame becomes
  // the pending one. Returns false when the stream cannot be parsed.
  bool cut_frames(const std::byte* data, const std::byte* end);
  // Adds bytes to the pending frame and moves `data` past them; queues the frame once whole.
  bool extend_pending(const std::byte*& data, const std::byte* end);
  void append_body(const std::byte* data, std::size_t size, std::size_t body_length);
  [[nodiscard]] bool body_length_allowed(const std::byte* header) const;
  // Queues a complete frame; `owned` holds its body when it was assembled across reads.
  bool complete_frame(const std::byte* header, const std::byte* body, std::vector<std::byte>* owned);
  // Keeps the bytes from the frame the stream failed at on, for the log and buffered_size().
  void reject(const std::byte* data, const std::byte* end);

  void log_invalid_magic() const;
  void log_too_large(const char* what, std::size_t size, const std::byte* header) const;

  struct frame_summary
  {
    std::uint8_t magic;
    std::uint8_t opcode;
    std::uint32_t opaque;
    std::uint32_t body_length;
  };

  struct ready_frame
  {
    mcbp_message message;
    // as received: header and body before decompression
    std::size_t wire_size;
  };

  // frames cut out and not yet handed out, from ready_head_ on
  std::vector<ready_frame> ready_{};
  std::size_t ready_head_{ 0 };
  std::size_t ready_bytes_{ 0 };
  // the frame that has only partly arrived: its header bytes, then its body bytes
  header_buffer header_{};
  std::size_t header_filled_{ 0 };
  std::vector<std::byte> body_{};
  // set once the stream cannot be parsed; every next() fails after the frames before it
  bool failed_{ false };
  std::vector<std::byte> rejected_{};
  std::size_t max_body_size_{ default_max_body_size };
  std::optional<frame_summary> last_frame_{};
};
} // namespace tarnwick::core::io
